// Who ran a program and from where, on the real kernel and every source: the
// login uid behind a change of user, a container's id and the pid inside its
// namespace, and ids that join a child to its parent and to its own end.
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "live_run.h"
#include "platform/linux/sources/source_registry.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

struct source {
    const char *name;
    bool records_facts; // the connector may miss a program that ends soon
    bool built;
    bool unprivileged; // the tool runs as nobody: the tracer
};

std::vector<source> sources()
{
    std::vector<source> all;
    for (const linux_layer::source_traits &t : linux_layer::SOURCE_LIST)
        all.push_back(
            {t.name, t.records_facts, !t.kernel_programs || FORKLOG_HAS_BPF, !t.whole_system});
    return all;
}

void PrintTo(const source &s, std::ostream *os)
{
    *os << s.name;
}

const std::string HEX = "6f726b6c6f672d6c6976652d6964656e746974792d746573742d636f6e746e72";

// A field of a JSON line: a string's text, a number's digits, "null";
// nothing when the line has no such field.
std::optional<std::string> field(const std::string &json, const std::string &name)
{
    std::smatch m;
    std::regex re("\"" + name + "\":(\"([^\"]*)\"|(-?[0-9]+)|null)");
    if (!std::regex_search(json, m, re))
        return std::nullopt;
    if (m[2].matched)
        return m[2].str();
    if (m[3].matched)
        return m[3].str();
    return std::string("null");
}

// The first exec line whose argv begins with word.
std::optional<std::string> exec_of(const std::string &out, const std::string &word)
{
    for (const std::string &l : split_lines(out))
        if (l.find("\"event\":\"exec\"") != std::string::npos &&
            l.find("\"argv\":[\"" + word + "\"") != std::string::npos)
            return l;
    return std::nullopt;
}

class live_identity_test : public ::testing::TestWithParam<source> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "live tests need root";
        if (!GetParam().built)
            GTEST_SKIP() << "this build has no " << GetParam().name << " source";
        setenv("FORKLOG_SOURCE", GetParam().name, 1);
        if (GetParam().unprivileged)
            setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        char tmpl[] = "/tmp/forklog-live-XXXXXX";
        dir = mkdtemp(tmpl);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    }

    void TearDown() override
    {
        unsetenv("FORKLOG_SOURCE");
        unsetenv("LSAN_OPTIONS");
        if (!group.empty())
            rmdir(group.c_str());
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }

    // forklog with words, started by a root shell that first runs prelude
    // (which changes itself, as the tool and its command inherit); the
    // tracer's tool runs as nobody.
    std::unique_ptr<process_run> forklog(const std::string &prelude, std::vector<std::string> words)
    {
        words.insert(words.begin(), FORKLOG_BINARY);
        if (GetParam().unprivileged)
            words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "--"});
        words.insert(words.begin(), {"/bin/sh", "-c", prelude + " && exec \"$@\"", "sh"});
        return std::make_unique<process_run>(dir, words);
    }

    // The connector reads a program from /proc when it hears of it; one that
    // ended by then has no line.
    bool missed(const std::optional<std::string> &line)
    {
        return !line && !GetParam().records_facts;
    }

    std::string dir;
    std::string group;
};

TEST_P(live_identity_test, the_login_uid_is_the_persons_behind_a_change_of_user)
{
    // Set as a login sets it, in a shell of the test's own; the audit
    // session comes with it.
    if (access("/proc/self/loginuid", W_OK) != 0)
        GTEST_SKIP() << "no audit login uid on this kernel";
    std::string sleeper = dir + "/nap";
    ASSERT_EQ(symlink("/bin/sleep", sleeper.c_str()), 0);
    auto run = forklog("echo 1000 > /proc/self/loginuid",
                       {"-ju", "--", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                        "--keep-groups", "--", sleeper, "0.2"});
    int status = run->wait();
    if (status != 0 && run->err().empty() && run->out().empty())
        GTEST_SKIP() << "the login uid cannot be set here (set and immutable)";
    ASSERT_EQ(status, 0) << run->err();
    std::optional<std::string> line = exec_of(run->out(), sleeper);
    if (missed(line))
        GTEST_SKIP() << "the connector missed it: " << run->out();
    ASSERT_TRUE(line) << run->out() << run->err();
    EXPECT_EQ(field(*line, "uid"), "65534") << *line;
    EXPECT_EQ(field(*line, "login_uid"), "1000") << *line;
    struct passwd *pw = getpwuid(1000);
    EXPECT_EQ(field(*line, "login_user"), pw ? std::string(pw->pw_name) : "null") << *line;
    std::optional<std::string> session = field(*line, "session");
    ASSERT_TRUE(session);
    EXPECT_NE(*session, "null") << "setting the login uid starts an audit session: " << *line;
    // No terminal: the tests run without one.
    EXPECT_EQ(field(*line, "tty"), "null") << *line;
}

TEST_P(live_identity_test, a_terminal_is_named_as_under_dev)
{
    // script gives its command a pseudo-terminal as its controlling one.
    auto run = forklog("true", {"-i", "--", "/usr/bin/script", "-qec",
                                "/bin/sleep 0.2; readlink /proc/self/fd/0", "/dev/null"});
    ASSERT_EQ(run->wait(), 0) << run->err();
    std::string out = run->out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("/dev/(pts/[0-9]+)")))
        << "script's command reads its terminal: " << out;
    std::string tty = m[1].str();
    std::vector<line> lines;
    for (const std::string &l : split_lines(out))
        if (l.find("} /bin/sleep 0.2") != std::string::npos)
            lines.push_back({0, 0, "", l});
    if (lines.empty() && !GetParam().records_facts)
        GTEST_SKIP() << "the connector missed it: " << out;
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].rest.find(" tty=" + tty + " "), std::string::npos) << lines[0].rest;
}

TEST_P(live_identity_test, a_container_names_its_id_and_the_pid_inside_its_namespace)
{
    std::string unified = writable_cgroup_root();
    if (unified.empty())
        GTEST_SKIP() << "no writable unified control group tree";
    // Named as docker's systemd driver names a container's group.
    group = unified + "/docker-" + HEX + ".scope";
    ASSERT_EQ(mkdir(group.c_str(), 0755), 0) << group;
    // The tracer's tool runs as nobody: a new user namespace lets it make a
    // pid namespace.
    std::vector<std::string> words = {"-j", "--", "/usr/bin/unshare"};
    if (GetParam().unprivileged)
        words.insert(words.end(), {"--user", "--map-root-user"});
    words.insert(words.end(),
                 {"--pid", "--fork", "/bin/sh", "-c", "/bin/sleep 0.2; exec /bin/sleep 0.21"});
    auto run = forklog("echo $$ > " + group + "/cgroup.procs", words);
    int status = run->wait();
    if (status != 0 && run->err().find("unshare") != std::string::npos)
        GTEST_SKIP() << "no pid namespace here: " << run->err();
    ASSERT_EQ(status, 0) << run->err();
    std::string out = run->out();
    // In the namespace the shell is pid 1 and forks the first sleep as 2;
    // the second is the shell itself, which execs its last command.
    for (auto [word, ns_pid] :
         {std::pair{"/bin/sleep\",\"0.2\"", "2"}, std::pair{"/bin/sleep\",\"0.21\"", "1"}}) {
        std::optional<std::string> line;
        for (const std::string &l : split_lines(out))
            if (l.find(word) != std::string::npos)
                line = l;
        if (missed(line))
            continue;
        ASSERT_TRUE(line) << word << "\n" << out << run->err();
        EXPECT_EQ(field(*line, "container_id"), HEX) << *line;
        EXPECT_EQ(field(*line, "container_runtime"), "docker") << *line;
        EXPECT_EQ(field(*line, "ns_pid"), ns_pid) << *line;
        EXPECT_NE(field(*line, "pid"), ns_pid) << "the tool's own pid is another: " << *line;
    }
}

TEST_P(live_identity_test, ids_join_a_child_to_its_parent_and_each_process_to_its_end)
{
    // The shell writes its own stat, whose field 22 is its start in clock
    // ticks as /proc counts it: each source's id must say the same.
    std::string stat = dir + "/stat";
    auto run =
        forklog("true", {"-j", "-t", "--", "/bin/sh", "-c",
                         "cat /proc/$$/stat > " + stat + "; /bin/sleep 0.2; exec /bin/sleep 0.21"});
    ASSERT_EQ(run->wait(), 0) << run->err();
    std::string out = run->out();
    std::optional<std::string> shell = exec_of(out, "/bin/sh");
    ASSERT_TRUE(shell) << out;
    std::optional<std::string> id = field(*shell, "id");
    ASSERT_TRUE(id && *id != "null") << *shell;
    std::string boot = read_file("/proc/sys/kernel/random/boot_id");
    boot.resize(boot.find('\n'));
    std::vector<std::string> words;
    std::string text = read_file(stat);
    std::string after = text.substr(text.rfind(')') + 2);
    std::istringstream fields(after);
    for (std::string w; fields >> w;)
        words.push_back(w);
    ASSERT_GT(words.size(), 19u) << text;
    EXPECT_EQ(*id, boot + ":" + *field(*shell, "pid") + ":" + words[19])
        << "boot id, pid and start in clock ticks: " << *shell;

    std::optional<std::string> child = exec_of(out, "/bin/sleep");
    if (!missed(child)) {
        ASSERT_TRUE(child) << out;
        EXPECT_EQ(field(*child, "parent_id"), *id) << *child;
        EXPECT_EQ(field(*child, "parent_name"), "sh") << *child;
        char shell_path[PATH_MAX];
        ASSERT_TRUE(realpath("/bin/sh", shell_path));
        EXPECT_EQ(field(*child, "parent_exe"), std::string(shell_path)) << *child;
        EXPECT_NE(field(*child, "id"), *id) << *child;
    }
    // The shell's re-exec and end carry its id.
    int with_id = 0;
    for (const std::string &l : split_lines(out))
        if ((l.find("\"event\":\"execed\"") != std::string::npos ||
             l.find("\"event\":\"exit\"") != std::string::npos) &&
            field(l, "pid") == field(*shell, "pid")) {
            EXPECT_EQ(field(l, "id"), *id) << l;
            with_id++;
        }
    EXPECT_EQ(with_id, 2) << out;
}

INSTANTIATE_TEST_SUITE_P(sources, live_identity_test, ::testing::ValuesIn(sources()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
