// The live tests of the event sources themselves: without the privilege a
// source needs, and a source that loads only in part.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

// Without the privilege a source that needs it refuses at once; by default
// the tool then traces a command, and still refuses the whole system.
// What an unprivileged whole-system run is told after the kqueue line.
const std::string WHOLE_SYSTEM_ADVICE =
    std::string("forklog: watching the whole system needs root, or ") +
    (FORKLOG_HAS_BPF ? "CAP_BPF and CAP_PERFMON for the kernel programs, or " : "") +
    "CAP_NET_ADMIN for the netlink connector; a command (forklog CMD...) or a process of your "
    "own (-p PID) is traced without them\n";

TEST_P(live_test, without_the_privilege_only_a_command_is_traced)
{
    if (!GetParam().unprivileged) {
        process_run run(dir,
                        {EXEC_HELPER, "-", NOBODY, std::string("FORKLOG_SOURCE=") + GetParam().name,
                         "--", FORKLOG_BINARY, "true"});
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.err(), "forklog: kqueue: Operation not permitted\n");
        EXPECT_EQ(run.out(), "");
        return;
    }
    unsetenv("FORKLOG_SOURCE");
    process_run whole(dir, {EXEC_HELPER, "-", NOBODY, "--", FORKLOG_BINARY});
    EXPECT_EQ(whole.wait(), 1);
    EXPECT_EQ(whole.err(), "forklog: kqueue: Operation not permitted\n" + WHOLE_SYSTEM_ADVICE);
    EXPECT_EQ(whole.out(), "");
    process_run command(dir, {EXEC_HELPER, "-", NOBODY, "--", FORKLOG_BINARY, "-t", "/bin/sh", "-c",
                              "/bin/true one; exit 4"});
    EXPECT_EQ(command.wait(), 4);
    std::vector<line> lines = parse(command.out());
    ASSERT_EQ(lines.size(), 3u) << command.out() << command.err();
    EXPECT_EQ(lines[1].rest, "/bin/true one");
    EXPECT_EQ(without_drops(command.err()), "");
}

// When the kernel programs cannot load for a reason other than privilege,
// the run goes on with the connector, or with the tracer where the
// connector's descriptors do not fit either, and says what it costs.
// Descriptors run out at a different step of the load under each limit,
// and how many the tool needs depends on the kernel and its modules, so
// the limits are swept: each run either works, works with the warning, or
// fails saying that descriptors ran out.
TEST_P(live_test, a_degraded_source_is_said)
{
    if (std::string(GetParam().name) != "ebpf")
        GTEST_SKIP() << "about the default choice of source, made once";
#ifdef __SANITIZE_ADDRESS__
    // Their checks of memory open a pipe, and take valid objects for bad
    // ones once descriptors have run out.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    unsetenv("FORKLOG_SOURCE");
    const std::string warning =
        "forklog: warning: the kernel programs could not be loaded: [^;\n]*Too many open "
        "files\\)?; using (the netlink connector, which may miss programs that end at once|"
        "the ptrace tracer, which stops each traced process at its forks and execs)\n";
    const std::regex degraded(warning);
    const std::regex failed("(" + warning + ")?forklog: [^\n]*: Too many open files\n");
    int degraded_runs = 0;
    for (int limit = 6; limit <= 40; limit++) {
        process_run run(dir, {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit),
                              FORKLOG_BINARY, "--", "/bin/sh", "-c", "sleep 0.3"});
        int status = run.wait();
        if (status == 1) {
            EXPECT_TRUE(std::regex_match(run.err(), failed)) << limit << "\n" << run.err();
            continue;
        }
        EXPECT_EQ(status, 0) << limit;
        // The connector may still miss even a program that sleeps a while,
        // on a loaded machine: its line is then an empty one.
        std::string err = run.err();
        const std::string unread = "forklog: kvm_getargv: No such process\n";
        bool degraded_here = std::regex_search(err, std::regex("kernel programs could not"));
        if (degraded_here && err.size() > unread.size() &&
            err.compare(err.size() - unread.size(), unread.size(), unread) == 0)
            err.resize(err.size() - unread.size());
        std::vector<line> lines = parse(run.out(), degraded_here);
        EXPECT_GE(lines.size(), 1u) << limit << "\n" << run.out();
        EXPECT_LE(lines.size(), 2u) << limit << "\n" << run.out();
        if (err.empty())
            continue;
        EXPECT_TRUE(std::regex_match(err, degraded)) << limit << "\n" << err;
        degraded_runs++;
    }
    EXPECT_GT(degraded_runs, 0);
}

} // namespace
