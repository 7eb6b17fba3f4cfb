// The live tests of what is watched: a command's tree, a running tree (-p),
// the whole system, a pid namespace, orphans and processes of many threads.
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

TEST_P(live_test, command_scope_shows_the_tree_indented_by_generation)
{
    auto run = forklog(
        {"--", "/bin/sh", "-c", "sleep 0.05; /bin/sh -c 'sleep 0.05; exec sleep 0.06'; exit 3"});
    EXPECT_EQ(run->wait(), 3) << "the command's own status is passed on";
    std::vector<line> lines = parse(run->out());
    ASSERT_EQ(lines.size(), 5u) << run->out() << run->err();
    EXPECT_EQ(lines[0].depth, 0);
    EXPECT_EQ(lines[0].rest,
              "/bin/sh -c 'sleep 0.05; /bin/sh -c '\\''sleep 0.05; exec sleep 0.06'\\''; exit 3'");
    EXPECT_EQ(lines[1].depth, 1);
    EXPECT_EQ(lines[1].rest, "sleep 0.05");
    EXPECT_EQ(lines[2].depth, 1);
    EXPECT_EQ(lines[2].rest, "/bin/sh -c 'sleep 0.05; exec sleep 0.06'");
    EXPECT_EQ(lines[3].depth, 2);
    EXPECT_EQ(lines[3].rest, "sleep 0.05");
    EXPECT_EQ(lines[4].depth, 1);
    EXPECT_EQ(lines[4].pid, lines[2].pid) << "the re-exec keeps its pid";
    EXPECT_EQ(lines[4].rest, "sleep 0.06");
    EXPECT_EQ(without_drops(run->err()), "");
}

TEST_P(live_test, the_commands_first_exec_is_always_seen)
{
    int seen = 0;
    const int runs = 200;
    for (int i = 0; i < runs; i++) {
        auto run = forklog({"/bin/sleep", "0.005"});
        ASSERT_EQ(run->wait(), 0);
        std::string out = run->out();
        // The connector reads /proc after the exec: a program this short
        // may be gone by then, and its exec is an empty line and a warning.
        bool unread = !GetParam().records_facts && out == "\n" &&
                      run->err().rfind("forklog: kvm_get", 0) == 0;
        std::vector<line> lines = parse(out, unread);
        if (unread ||
            (lines.size() == 1 && lines[0].depth == 0 && lines[0].rest == "/bin/sleep 0.005"))
            seen++;
        else
            ADD_FAILURE() << "run " << i << ": " << out << run->err();
    }
    EXPECT_EQ(seen, runs);
}

TEST_P(live_test, a_pid_scope_follows_a_running_tree_until_interrupted)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    process_run tree(dir, {"/bin/sh", "-c", "while :; do sh -c 'sleep 0.031'; done"});
    std::this_thread::sleep_for(50ms);
    auto run = forklog({"-p", std::to_string(tree.pid)});
    ASSERT_TRUE(run->wait_for_output("sleep 0.031\n")) << run->out() << run->err();
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0);
    for (const line &l : parse(run->out())) {
        if (l.rest == "sh -c 'sleep 0.031'") {
            EXPECT_EQ(l.depth, 1);
        } else {
            EXPECT_EQ(l.rest, "sleep 0.031");
        }
    }
    EXPECT_EQ(without_drops(run->err()), "");

    auto missing = forklog({"-p", "2147483000"});
    EXPECT_EQ(missing->wait(), 1);
    EXPECT_EQ(missing->err(), "forklog: kevent: No such process\n");
}

// -p takes in the descendants the root already has: what a subshell that
// runs when the watch begins goes on to run is shown at its generation.
TEST_P(live_test, a_pid_scope_follows_the_descendants_that_exist_already)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    // The subshell's loop ends with the shell, which the test kills.
    process_run tree(dir, {"/bin/sh", "-c",
                           "p=$$; (while kill -0 $p 2>/dev/null; do /bin/sleep 0.0523; done); :"});
    std::this_thread::sleep_for(100ms);
    auto run = forklog({"-p", std::to_string(tree.pid)});
    ASSERT_TRUE(run->wait_for_output("/bin/sleep 0.0523\n")) << run->out() << run->err();
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0);
    int seen = 0;
    for (const line &l : parse(run->out(), !GetParam().records_facts)) {
        EXPECT_EQ(l.rest, "/bin/sleep 0.0523");
        EXPECT_EQ(l.depth, 2) << "under the subshell, under the root";
        seen++;
    }
    EXPECT_GE(seen, 1);
}

// Depth of pid below pid 1, from /proc.
int depth_below_init(int pid)
{
    int depth = 0;
    while (pid != 1) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return -1;
        pid = std::stoi(stat.substr(close + 4));
        depth++;
    }
    return depth;
}

TEST_P(live_test, whole_system_scope_follows_trees_that_existed_before_it)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    process_run tree(dir, {"/bin/sh", "-c", "while :; do sleep 0.0417; done"});
    std::this_thread::sleep_for(50ms);
    int tree_depth = depth_below_init(tree.pid);
    ASSERT_GT(tree_depth, 0);
    auto run = forklog({});
    ASSERT_TRUE(run->wait_for_output("sleep 0.0417\n")) << run->err();
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0);
    int seen = 0;
    // Other programs on the system may end before the connector reads them.
    for (const line &l : parse(run->out(), !GetParam().records_facts)) {
        if (l.rest == "sleep 0.0417") {
            EXPECT_EQ(l.depth, tree_depth + 1);
            seen++;
        }
    }
    EXPECT_GE(seen, 1);
}

// Inside a pid namespace every pid is the namespace's own, and processes
// outside it are never shown, even one whose pid outside equals the
// command's pid inside. The connector cannot work there and says so.
TEST_P(live_test, inside_a_pid_namespace_only_its_own_processes_are_shown)
{
    share_dir();
    process_run host(dir, {"/bin/sh", "-c", "while :; do /bin/echo host-secret; sleep 0.02; done"});
    std::this_thread::sleep_for(50ms);
    const std::string wait_for =
        "for i in $(seq 200); do grep -q \"$2\" \"$1\" 2>/dev/null && break; "
        "/bin/true canary; sleep 0.025; done; ";
    struct {
        std::string
            script; // run by bash in the namespace: $0 the tool, $1 the lines, $2 the expected text
        std::string expected;
    } cases[] = {
        // The command gets the host loop's pid inside the namespace.
        {"echo $((" + std::to_string(host.pid) +
             " - 1)) > /proc/sys/kernel/ns_last_pid; "
             "exec \"$0\" -o \"$1\" -- /bin/sh -c 'sleep 0.2; /bin/true ns-command'",
         std::to_string(host.pid) + " /bin/sh -c 'sleep 0.2; /bin/true ns-command'"},
        {"/bin/sh -c 'while :; do /bin/true ns-process; sleep 0.02; done' & t=$!; "
         "\"$0\" -o \"$1\" -p $t & f=$!; " +
             wait_for + "kill -INT $f; wait $f; kill $t",
         "/bin/true ns-process"},
        {"\"$0\" -o \"$1\" & f=$!; " + wait_for + "kill -INT $f; wait $f", "/bin/true canary"},
    };
    const std::string whole_system = cases[2].script;
    int n = 0;
    for (const auto &c : cases) {
        std::string lines = dir + "/lines." + std::to_string(n++);
        process_run run(dir, {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/bash",
                              "-c", c.script, FORKLOG_BINARY, lines, c.expected});
        int status = run.wait();
        std::string out = read_file(lines);
        if (!GetParam().records_facts) {
            EXPECT_NE(run.err().find("forklog: the netlink connector cannot be used inside a pid "
                                     "namespace"),
                      std::string::npos)
                << run.err();
            EXPECT_EQ(out, "");
            break;
        }
        if (GetParam().unprivileged && c.script == whole_system) {
            EXPECT_NE(run.err().find("forklog: the ptrace source follows a command or a process"),
                      std::string::npos)
                << run.err();
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(status, 0) << c.script << run.err();
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.script << "\n" << out << run.err();
        EXPECT_EQ(out.find("host-secret"), std::string::npos) << c.script << "\n" << out;
        for (const line &l : parse(out, true)) {
            if (n > 1) {
                EXPECT_LT(l.pid, 1000) << "a pid of the namespace: " << l.rest;
            }
        }
    }
}

// A process whose parent has ended is still watched and still placed under
// its creator: its later execs keep their lines.
TEST_P(live_test, an_orphan_keeps_its_lines_under_its_creator)
{
    std::string lines = dir + "/lines";
    auto run = forklog({"-o", lines, "--", "/bin/sh", "-c",
                        "( (/bin/sleep 0.101; sleep 0.3; /bin/sleep 0.102) & ); "
                        "sleep 1; /bin/sleep 0.103"});
    EXPECT_EQ(run->wait(), 0);
    std::map<std::string, int> depth;
    for (const line &l : parse(read_file(lines)))
        depth[l.rest] = l.depth;
    ASSERT_EQ(depth.count("/bin/sleep 0.101"), 1u) << read_file(lines) << run->err();
    ASSERT_EQ(depth.count("/bin/sleep 0.102"), 1u) << read_file(lines) << run->err();
    // sh, its subshell (which ends at once), the background job that forks
    // the first echo and becomes the last.
    EXPECT_EQ(depth["/bin/sleep 0.101"], 3);
    EXPECT_EQ(depth["/bin/sleep 0.102"], 2);
    EXPECT_EQ(depth["/bin/sleep 0.103"], 1);
    EXPECT_EQ(without_drops(run->err()), "");
}

// A process whose threads keep making threads is followed whole from the
// moment the tool has it: every exec after the first one shown is shown.
TEST_P(live_test, a_process_whose_threads_keep_making_threads_is_followed_whole)
{
    if (!GetParam().records_facts)
        GTEST_SKIP() << "the connector records nothing at the exec";
    std::vector<std::string> helper = {TRACED_BEHAVIOUR, "threads"};
    if (GetParam().unprivileged)
        helper.insert(helper.begin(), {"/usr/bin/setpriv", std::string("--reuid=") + NOBODY,
                                       std::string("--regid=") + NOBODY, "--clear-groups", "--"});
    // Attaching races the threads differently each time.
    for (int round = 0; round < 3; round++) {
        process_run threads(dir, helper);
        std::this_thread::sleep_for(30ms);
        auto run = forklog({"-p", std::to_string(threads.pid)});
        ASSERT_TRUE(run->wait_for_output(" tick ")) << run->out() << run->err();
        std::this_thread::sleep_for(10ms);
        const std::string out = run->out();
        size_t at = out.find(" tick ") + 6;
        int first = std::stoi(out.substr(at));
        const int last = first + 40;
        EXPECT_TRUE(run->wait_for_output("/bin/true tick " + std::to_string(last) + "\n"))
            << "the threads made while the tool attached were missed: " << run->out();
        run->signal(SIGINT);
        EXPECT_EQ(run->wait(), 0);
        std::set<int> seen;
        for (const line &l : parse(run->out()))
            if (l.rest.rfind("/bin/true tick ", 0) == 0)
                seen.insert(std::stoi(l.rest.substr(15)));
        for (int n = first; n <= last; n++)
            EXPECT_TRUE(seen.count(n)) << "tick " << n << " missing";
        EXPECT_EQ(without_drops(run->err()), "");
    }
}

} // namespace
