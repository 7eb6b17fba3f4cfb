// The filters on the real kernel: each kind chooses lines, every line keeps
// the depth it has in the whole tree, and an exit line follows only an exec
// line that was written.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace live;

// The lines of an exec and its exit as (depth, mark, rest).
struct seen {
    int depth;
    std::string mark, rest;
    bool operator==(const seen &) const = default;
};

std::vector<seen> seen_lines(const std::string &out, bool allow_empty)
{
    std::vector<seen> all;
    for (const line &l : parse(out, allow_empty)) {
        std::string rest = l.rest;
        size_t time = rest.find(" time=");
        if (time != std::string::npos)
            rest.erase(time);
        all.push_back({l.depth, l.mark, rest});
    }
    return all;
}

void PrintTo(const seen &s, std::ostream *os)
{
    *os << s.depth << s.mark << " " << s.rest;
}

// Whether every line of got is in want, in want's order: what the connector
// guarantees, which may miss a program that ends before it reads it.
bool in_order_within(const std::vector<seen> &got, const std::vector<seen> &want)
{
    size_t at = 0;
    for (const seen &s : got) {
        while (at < want.size() && !(want[at] == s))
            at++;
        if (at++ >= want.size())
            return false;
    }
    return true;
}

class live_filters_test : public live_test {
protected:
    void expect_lines(const process_run &run, const std::vector<seen> &want)
    {
        std::vector<seen> got = seen_lines(run.out(), !GetParam().records_facts);
        if (GetParam().records_facts)
            EXPECT_EQ(got, want) << run.out() << run.err();
        else
            EXPECT_TRUE(in_order_within(got, want)) << run.out() << run.err();
    }
};

TEST_P(live_filters_test, a_name_filter_keeps_the_depths_of_the_whole_tree)
{
    auto run = forklog({"-t", "-x", "-n", "^true$", "-N", "^sh$", "--", "/bin/sh", "-c",
                        "/bin/sh -c '/bin/true a; /bin/echo b >/dev/null; :'; /bin/true c"});
    EXPECT_EQ(run->wait(), 0);
    expect_lines(*run, {
                           {2, "+", "/bin/true a"},
                           {2, "-", "/bin/true exited status=0"},
                           {1, "+", "/bin/true c"},
                           {1, "-", "/bin/true exited status=0"},
                       });
}

TEST_P(live_filters_test, a_user_filter_chooses_the_exec_after_a_change_of_user)
{
    if (privileged_only())
        GTEST_SKIP() << "a command that changes its user needs the privilege";
    auto run = forklog({"-t", "-U", "nobody", "--", "/bin/sh", "-c",
                        "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/true x; "
                        "/bin/true y"});
    EXPECT_EQ(run->wait(), 0);
    // setpriv's own exec, as root, is passed over; the same process's exec
    // of true, as nobody, is shown at its depth. The connector reads the
    // user when it hears of the exec, which may be after setpriv changed it.
    if (GetParam().records_facts) {
        expect_lines(*run, {{1, "+", "/bin/true x"}});
        return;
    }
    for (const seen &s : seen_lines(run->out(), true))
        EXPECT_EQ(s.rest.find("/bin/true y"), std::string::npos) << run->out();
}

TEST_P(live_filters_test, a_control_group_filter_chooses_what_runs_in_the_group)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege to make a control group";
    std::string unified = writable_cgroup_root();
    if (unified.empty())
        GTEST_SKIP() << "no writable unified control group tree";
    std::string group = "/forklog-live-filter-" + std::to_string(getpid()) + ".scope";
    ASSERT_EQ(mkdir((unified + group).c_str(), 0755), 0);
    auto run = forklog({"-g", "forklog-live-filter-*.scope", "--", "/bin/sh", "-c",
                        "/bin/sleep 0.1; echo $$ > " + unified + group +
                            "/cgroup.procs && /bin/sh -c '/bin/sleep 0.2'"});
    EXPECT_EQ(run->wait(), 0);
    rmdir((unified + group).c_str());
    expect_lines(*run, {{1, "", "/bin/sh -c '/bin/sleep 0.2'"}, {2, "", "/bin/sleep 0.2"}});
}

TEST_P(live_filters_test, a_bad_filter_ends_the_run_before_the_command_starts)
{
    auto run = forklog({"-n", "(", "--", "/bin/sh", "-c", "touch " + dir + "/ran"});
    EXPECT_EQ(run->wait(), 1);
    EXPECT_EQ(run->out(), "");
    EXPECT_EQ(run->err().rfind("forklog: -n (: ", 0), 0u) << run->err();
    EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0) << "the command ran";
}

INSTANTIATE_TEST_SUITE_P(sources, live_filters_test, ::testing::ValuesIn(sources()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
