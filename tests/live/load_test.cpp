// The live tests of the tool under load and at rest: storms of short
// processes in command and whole-system scope, and a quiet run.
#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

// Every exec of a storm of short processes gives exactly one outcome: its
// line, an empty line with a warning (the process ended before it could be
// read), or a depth message; nothing is lost. Every end frees its slot, so
// thousands of processes one after another never fill the table, and the
// only re-exec line is the command's own.
TEST_P(live_test, an_exec_storm_loses_nothing_and_every_line_is_whole)
{
    const int execs = 3000;
    auto run = forklog({"-t", "/bin/sh", "-c",
                        "i=0; while [ $i -lt " + std::to_string(execs) +
                            " ]; do /bin/true; i=$((i+1)); done; exec /bin/true last"});
    EXPECT_EQ(run->wait(60s), 0);
    std::string out = run->out();
    ASSERT_TRUE(out.empty() || out.back() == '\n');
    int lines = 0, empty = 0, re_execs = 0;
    const std::regex exec_line("^(  )?[0-9]+\\+ /bin/(true|true last|sh -c .*)$");
    const std::regex other_line(
        "^[0-9]+- /bin/(sh execed|(true|sh) exited status=0) time=[0-9.]+s$");
    for (const std::string &l : split_lines(out)) {
        if (l.empty()) {
            empty++;
        } else if (std::regex_match(l, exec_line)) {
            lines++;
        } else if (std::regex_match(l, other_line)) {
            re_execs += l.find(" execed ") != std::string::npos;
        } else {
            ADD_FAILURE() << "not an expected line: " << l;
        }
    }
    // Without recorded facts the last exec may end before it can be read.
    EXPECT_EQ(re_execs, GetParam().records_facts ? 1 : re_execs) << "the command's own re-exec";
    EXPECT_LE(re_execs, 1) << "no re-exec line for a new process";
    // "kvm_getprocs" is both the depth walk's message and the warning after
    // an empty line: the two texts are the same.
    int getprocs = 0, getargv = 0, dropped = 0;
    for (const std::string &l : split_lines(run->err())) {
        if (l == "forklog: kvm_getprocs: No such process")
            getprocs++;
        else if (l == "forklog: kvm_getargv: No such process")
            getargv++;
        else if (!GetParam().records_facts &&
                 l.rfind("forklog: warning: the kernel dropped", 0) == 0)
            dropped++;
        else
            ADD_FAILURE() << "unexpected message: " << l;
    }
    // The connector's socket overflows when the tool falls far behind; the
    // kernel then says so, and only then may execs be missing.
    if (dropped)
        EXPECT_LE(lines + getargv + getprocs, execs + 2);
    else
        EXPECT_EQ(lines + getargv + getprocs, execs + 2);
    EXPECT_GE(empty, getargv);
    EXPECT_LE(empty, getargv + getprocs);
    if (GetParam().records_facts) {
        EXPECT_EQ(lines, execs + 2) << "the kernel recorded every exec's facts";
    }
    printf("storm of %d execs: %d lines, %d empty lines, %d gone before the depth walk\n", execs,
           lines, empty, getargv + getprocs - empty);
}

// In whole-system scope too, every exec of programs that end at once gets
// its exact line when the kernel records the facts; otherwise every line is
// still whole.
TEST_P(live_test, a_whole_system_storm_of_short_programs)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    auto run = forklog({});
    // Ready once a canary exec shows.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; i++) {
        process_run canary(dir, {"/bin/sleep", "0.0101"});
        canary.wait();
        ready = run->out().find("sleep 0.0101\n") != std::string::npos;
    }
    ASSERT_TRUE(ready) << run->err();
    const int execs = 1000;
    process_run storm(dir, {"/bin/sh", "-c",
                            "i=0; while [ $i -lt " + std::to_string(execs) +
                                " ]; do /bin/true storm-$i; i=$((i+1)); done"});
    EXPECT_EQ(storm.wait(60s), 0);
    std::this_thread::sleep_for(scaled(200ms));
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0);
    std::set<std::string> seen;
    for (const line &l : parse(run->out(), true))
        if (l.rest.rfind("/bin/true storm-", 0) == 0)
            seen.insert(l.rest);
    if (GetParam().records_facts) {
        EXPECT_EQ(static_cast<int>(seen.size()), execs);
    }
    printf("whole-system storm of %d execs: %zu exact lines\n", execs, seen.size());
}

// Whether pid is blocked waiting for events with no time-out: in
// epoll_wait with a timeout of -1, as /proc/PID/syscall shows it.
bool waits_without_timeout(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/syscall"));
    std::string number, fd, events, max, timeout;
    in >> number >> fd >> events >> max >> timeout;
    return (number == std::to_string(SYS_epoll_wait) ||
            number == std::to_string(SYS_epoll_pwait)) &&
           (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
}

// A quiet run costs nothing: the tool blocks until something happens, with
// no time-out (how often other processes' execs wake it is for the quiet-run
// benchmark to measure), and the first exec after a long quiet spell still
// shows at once.
TEST_P(live_test, a_quiet_run_sleeps_and_wakes_for_the_next_exec)
{
    auto run = forklog({"--", "/bin/sh", "-c", "sleep 3; /bin/sleep 0.2"});
    ASSERT_TRUE(run->wait_for_output("/bin/sh")) << run->err();
    std::this_thread::sleep_for(300ms);
    // Most looks must find the tool blocked. The connector hears every exec
    // of the machine and wakes for each, as often as the machine's other
    // programs exec: on a busy machine it can only be seen to block at all.
    int blocked = 0;
    const int looks = 20;
    for (int i = 0; i < looks; i++) {
        blocked += waits_without_timeout(run->pid);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(blocked, GetParam().records_facts ? looks * 3 / 4 : 1)
        << "looks that found the tool blocked with no time-out";
    auto quiet_end = std::chrono::steady_clock::now();
    ASSERT_TRUE(run->wait_for_output("/bin/sleep 0.2\n", 3s)) << run->out();
    // The command's sleep ends about 0.7 s after the quiet spell measured.
    EXPECT_LT(std::chrono::steady_clock::now() - quiet_end, scaled(1700ms));
    EXPECT_EQ(run->wait(), 0);
}

} // namespace
