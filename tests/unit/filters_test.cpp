// The filters -n, -N, -U and -g: which lines a run writes, the depths of the
// whole tree kept, the re-exec and end lines following their exec lines, and
// the facts a passed-over exec is spared.
#include <string_view>

#include "run_fixture.h"

namespace {

using os::NOTE_CHILD;
using os::NOTE_EXEC;
using os::NOTE_EXIT;

class filters_test : public run_test {
protected:
    // text as a regular expression that matches it alone.
    static std::string literal(const std::string &text)
    {
        std::string re;
        for (char c : text) {
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
                re += '\\';
            re += c;
        }
        return re;
    }

    void SetUp() override
    {
        run_test::SetUp();
        fake::k.users = {{0, "root"}, {1000, "deploy"}};
    }

    // make (deploy) runs sh (root), which runs curl and wget (deploy): a
    // tree of four execs and their ends, under the command make.
    void script()
    {
        fake::add(4242, 1, {"make"}).uid = 1000;
        fake::process &sh = fake::add(4243, 4242, {"/bin/sh", "-c", "x"});
        sh.cgroup = "/system.slice/nginx.service";
        fake::add(4244, 4243, {"/usr/bin/curl", "-s", "x"}).uid = 1000;
        fake::process &wget = fake::add(4245, 4243, {"wget", "y"});
        wget.uid = 1000;
        wget.cgroup = "/system.slice/docker-0123abcd.scope";
        batch({exec_of(4242), exec_of(4243)});
        batch({exec_of(4244), exec_of(4245)});
        batch({end(4244, 0), end(4245, 1 << 8), end(4243, 0)});
        batch({sigchld()});
        fake::k.ended_children = {{4242, 0}};
    }

    std::string run_with(std::vector<std::string> options)
    {
        restart();
        fake::k.users = {{0, "root"}, {1000, "deploy"}};
        script();
        options.insert(options.end(), {"-x", "-t", "make"});
        EXPECT_EQ(run(options), 0);
        return lines();
    }

    static struct os::kevent exec_of(int pid) { return fake::proc_note(pid, NOTE_EXEC); }
    static struct os::kevent sigchld() { return fake::signal_note(os::SIGNO_CHLD); }
    static struct os::kevent end(int pid, int status)
    {
        return fake::proc_note(pid, NOTE_EXIT, status);
    }
};

TEST_F(filters_test, each_kind_chooses_lines_and_kinds_combine)
{
    const std::string make = "4242+ make\n", sh = "  4243+ /bin/sh -c x\n",
                      curl = "    4244+ /usr/bin/curl -s x\n", wget = "    4245+ wget y\n";
    const std::string curl_end = "    4244- /usr/bin/curl exited status=0 time=0.000s\n",
                      wget_end = "    4245- wget exited status=1 time=0.000s\n",
                      sh_end = "  4243- /bin/sh exited status=0 time=0.000s\n",
                      make_end = "4242- make exited status=0 time=0.000s\n";
    struct {
        std::vector<std::string> options;
        std::string want;
    } cases[] = {
        {{}, make + sh + curl + wget + curl_end + wget_end + sh_end + make_end},
        // The base name of argv[0]; unanchored, as grep -E matches.
        {{"-n", "curl"}, curl + curl_end},
        {{"-n", "^(curl|wget)$"}, curl + wget + curl_end + wget_end},
        {{"-n", "curl", "-n", "wget"}, curl + wget + curl_end + wget_end},
        {{"-N", "sh", "-N", "ma"}, curl + wget + curl_end + wget_end},
        {{"-n", "^.....?$", "-N", "wget"}, make + curl + curl_end + make_end},
        // A user by name or number; repeated, either.
        {{"-U", "deploy"}, make + curl + wget + curl_end + wget_end + make_end},
        {{"-U", "0"}, sh + sh_end},
        {{"-U", "0", "-U", "deploy"},
         make + sh + curl + wget + curl_end + wget_end + sh_end + make_end},
        // The whole path, the unit, or the last part of the path.
        {{"-g", "nginx.service"}, sh + sh_end},
        {{"-g", "docker-*.scope"}, wget + wget_end},
        {{"-g", "/system.slice/*"}, sh + wget + wget_end + sh_end},
        {{"-g", "/user.slice/*"}, ""},
        // Kinds combine with "and".
        {{"-U", "deploy", "-g", "/system.slice/*"}, wget + wget_end},
        {{"-U", "deploy", "-n", "make|curl"}, make + curl + curl_end + make_end},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run_with(c.options), c.want) << testing::PrintToString(c.options);
}

// A process whose first image was passed over and whose second is chosen:
// no re-exec line for the image never shown; the other way round, the
// shown image's re-exec line, and no end line for the hidden one.
TEST_F(filters_test, re_exec_and_end_lines_follow_their_exec_lines)
{
    struct {
        std::vector<std::string> first, then;
        std::string want;
    } cases[] = {
        {{"sh", "-c", "x"},
         {"curl", "x"},
         "4242+ curl x\n"
         "4242- curl exited status=0 time=0.000s\n"},
        {{"curl", "x"},
         {"sh"},
         "4242+ curl x\n"
         "4242- curl execed time=0.000s\n"},
    };
    for (const auto &c : cases) {
        restart();
        fake::process &cmd = fake::add(4242, 1, c.first);
        batch({exec_of(4242)});
        fake::k.before_wait = [&] {
            if (fake::k.batches.size() == 1)
                cmd.argv = c.then;
        };
        batch({exec_of(4242), sigchld()});
        fake::k.ended_children = {{4242, 0}};
        std::vector<std::string> words = {"-t", "-n", "curl"};
        words.insert(words.end(), c.first.begin(), c.first.end());
        EXPECT_EQ(run(words), 0);
        EXPECT_EQ(lines(), c.want) << c.first[0];
    }
}

// With -x, a child that never execs ends under its creator's name when the
// creator was shown, and unseen when it was not.
TEST_F(filters_test, children_that_never_exec_follow_their_creator)
{
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"sh"});
    fake::add(4244, 4242, {"curl"});
    fake::add(4245, 4244, {"curl"});
    batch({exec_of(4242), exec_of(4244)});
    batch({fake::proc_note(4243, NOTE_CHILD, 4242), fake::proc_note(4245, NOTE_CHILD, 4244)});
    batch({end(4243, 0), end(4245, 0), end(4244, 0)});
    batch({sigchld()});
    fake::k.ended_children = {{4242, 0}};
    EXPECT_EQ(run({"-x", "-n", "curl", "sh"}), 0);
    EXPECT_EQ(lines(), "  4244 curl\n"
                       "    4245- curl exited status=0 time=0.000s\n"
                       "  4244- curl exited status=0 time=0.000s\n");
}

// What a passed-over exec is spared: its words when the user or group
// decides, and every optional fact.
TEST_F(filters_test, a_passed_over_exec_reads_only_what_decided_it)
{
    fake::k.users = {{0, "root"}, {1000, "deploy"}};
    fake::add(4242, 1, {"make"});
    fake::add(4243, 4242, {"cc"}).env = {"A=1"};
    batch({exec_of(4242), exec_of(4243)});
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({"-ucdle", "-U", "deploy", "-g", "x", "-p", "4242"}), 0);
    EXPECT_EQ(lines(), "");
    const fake::counters &q = fake::k.queries;
    EXPECT_EQ(std::vector<int>({q.argv, q.env, q.passwd, q.cwd, q.path}), std::vector<int>(5, 0))
        << "argv, env, passwd, cwd, path";
    EXPECT_EQ(q.cgroup, 2);
    EXPECT_EQ(fake::k.will_show_users, std::vector<uint32_t>{1000})
        << "the platform is told whose execs are shown before any is watched";
}

// The C library words a bad expression's fault its own way: the message
// begins with the option and its word and ends with what to write.
TEST_F(filters_test, a_bad_filter_is_said_before_anything_is_watched)
{
    const std::string regex_advice = "; write an extended regular expression, as grep -E takes\n";
    const std::string user_advice =
        ": no such user; name a user of this system, or give a number\n";
    struct {
        std::vector<std::string> options;
        std::string begins, ends;
    } cases[] = {
        {{"-n", "(curl"}, "forklog: -n (curl: ", regex_advice},
        {{"-N", "a{1"}, "forklog: -N a{1: ", regex_advice},
        {{"-U", "nosuchuser"}, "forklog: -U nosuchuser", user_advice},
        {{"-U", "4294967296"}, "forklog: -U 4294967296", user_advice},
        {{"-U", "12x"}, "forklog: -U 12x", user_advice},
    };
    for (const auto &c : cases) {
        restart();
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"true"});
        EXPECT_EXIT(run_uncaptured(options), testing::ExitedWithCode(1),
                    "^" + literal(c.begins) + "[^\n]*" + literal(c.ends) + "$")
            << testing::PrintToString(c.options);
    }
}

} // namespace
