// Start-up: the order of its steps, its fatal lines, and the snapshot rules.
#include "procdb/pid_db.h"
#include "run/startup.h"
#include "run_fixture.h"

namespace {

using startup_test = run_test;

// Turns each registered watch into a "filter:ident:fflags" string, so a whole registration
// sequence, order included, compares as one vector with a readable diff.
std::vector<std::string> idents(const std::vector<struct os::kevent> &watches)
{
    std::vector<std::string> out;
    for (const auto &w : watches)
        out.push_back(std::to_string(w.filter) + ":" + std::to_string(w.ident) + ":" +
                      std::to_string(w.fflags));
    return out;
}

// Per the test name, the watch with ident 20 is set before the fork, and the remaining signal
// watches and the root's watches only after it.
TEST_F(startup_test, command_scope_watches_sigchld_forks_then_watches_sigint_and_the_root)
{
    // The fake process that the fork is expected to yield as the child, which the test then checks
    // is taken as root_pid.
    fake::add(4242, 1, {"make"});
    // One queued SIGINT note is all the run reads; it ends the run with status 0.
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({"make", "-j4"}), 0);
    EXPECT_EQ(run_settings.root_pid, 4242);
    // The root gets two process watches that differ only in fflags, and the order of the two is
    // asserted along with everything else.
    EXPECT_EQ(idents(fake::k.watches),
              (std::vector<std::string>{"-6:20:0", "-6:2:0", "-6:15:0", "-6:3:0", "-6:1:0",
                                        "-5:4242:" + std::to_string(0x20000001),
                                        "-5:4242:" + std::to_string(0xa0000001)}))
        << "refused if the root has ended, then with exit notes";
    // Each pair is (signal number, disposition). Every one is set to ignore, and the sequence is
    // compared in full.
    EXPECT_EQ(fake::k.signal_calls, (std::vector<std::pair<int, int>>{{13, os::SIGNAL_IGNORE},
                                                                      {18, os::SIGNAL_IGNORE},
                                                                      {2, os::SIGNAL_IGNORE},
                                                                      {15, os::SIGNAL_IGNORE},
                                                                      {3, os::SIGNAL_IGNORE},
                                                                      {1, os::SIGNAL_IGNORE}}))
        << "SIGPIPE, the command's stop, then the signals that end the run, and SIGHUP, "
           "which ends it too or reopens the -o file";
    // A clean start writes nothing at all.
    EXPECT_EQ(messages, "");
}

TEST_F(startup_test, the_whole_system_snapshot_skips_only_pid_0_and_zombies)
{
    // pid 0 is in the snapshot but must get no watch.
    fake::add(0, 0, {"swapper"});
    fake::add(2, 0, {"kthread"});
    fake::add(10, 1, {"sshd"});
    // A zombie record is skipped as well, so 11 is absent from the expected watches.
    fake::add(11, 10, {"dead"}).stat = os::SZOMB;
    fake::add(12, 10, {"sh"});
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({}), 0);
    // In this scope every process watch carries this one fflags value, and no watch uses the value
    // the command scope registers first.
    const std::string all = std::to_string(0xa0000001);
    // There is no ident-20 watch because nothing is forked here; pids 1, 2, 10 and 12 follow the
    // four signal watches in snapshot order.
    EXPECT_EQ(idents(fake::k.watches),
              (std::vector<std::string>{"-6:2:0", "-6:15:0", "-6:3:0", "-6:1:0", "-5:1:" + all,
                                        "-5:2:" + all, "-5:10:" + all, "-5:12:" + all}));
    // Each signal watch is its own change call. The process watches share one call of six entries,
    // one per snapshot record as the message says, while only four watches are kept.
    EXPECT_EQ(fake::k.change_sizes, (std::vector<int>{1, 1, 1, 1, 6})) << "one entry per record";
}

// The platform hears before any watch whether environments will be asked
// for, so that it can record them from the first exec on.
TEST_F(startup_test, the_platform_is_told_whether_environments_are_wanted)
{
    // The hook runs when the -e run first waits, so the flag must already be set by the time any
    // note could be read.
    fake::k.before_wait = [] { EXPECT_EQ(fake::k.will_ask_env, 1); };
    fake::add(4242, 1, {"env"});
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({"-e", "env"}), 0);
    // Clears the fake and the run state so the second run starts afresh.
    restart();
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({"-p", "1"}), 0);
    // Without -e the flag stays 0.
    EXPECT_EQ(fake::k.will_ask_env, 0);
}

// A platform that reads an exec's facts at the exec reads only those the
// options show: the directory for -d and the timeline, the path for -l.
TEST_F(startup_test, the_platform_is_told_which_facts_the_options_show)
{
    struct wanted_case {
        std::vector<std::string> args;
        int env, cgroup, cwd, exe;
    };
    // -T turns on only the directory, like -d. The last case turns on all four flags at once.
    const wanted_case cases[] = {
        {{"-p", "1"}, 0, 0, 0, 0},
        {{"-e", "-p", "1"}, 1, 0, 0, 0},
        {{"-c", "-p", "1"}, 0, 1, 0, 0},
        {{"-d", "-p", "1"}, 0, 0, 1, 0},
        {{"-l", "-p", "1"}, 0, 0, 0, 1},
        {{"-T", "/dev/null", "-p", "1"}, 0, 0, 1, 0},
        {{"-u", "-c", "-d", "-l", "-e", "-p", "1"}, 1, 1, 1, 1},
    };
    for (const wanted_case &c : cases) {
        restart();
        batch({fake::signal_note(os::SIGNO_INT)});
        EXPECT_EQ(run(c.args), 0);
        // The first two words are enough to tell every case apart in a failure message.
        std::string options = c.args[0] + " " + c.args[1];
        EXPECT_EQ(fake::k.will_ask_env, c.env) << options;
        EXPECT_EQ(fake::k.will_ask_cgroup, c.cgroup) << options;
        EXPECT_EQ(fake::k.will_ask_cwd, c.cwd) << options;
        EXPECT_EQ(fake::k.will_ask_exe, c.exe) << options;
    }
}

// Some ways to watch processes cannot watch the whole system: the platform
// hears the scope before it makes the queue.
TEST_F(startup_test, the_platform_is_told_the_scope_before_the_queue_is_made)
{
    // No words and "-p 1" both count as the whole system; "-p 4242" and a command do not.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 1}, {{"-p", "1"}, 1}, {{"-p", "4242"}, 0}, {{"env"}, 0}};
    for (const auto &[words, whole_system] : cases) {
        restart();
        fake::add(4242, 1, {"env"});
        batch({fake::signal_note(os::SIGNO_INT)});
        // The status is not checked, only what the platform heard when the queue was made.
        run(words);
        EXPECT_EQ(fake::k.watch_told_at_kqueue, whole_system) << testing::PrintToString(words);
    }
}

// Processes end all the time on a busy machine: no news for the user.
TEST_F(startup_test, a_process_ending_during_registration_takes_a_new_snapshot_quietly)
{
    // pid 10 is gone by the time its watch is registered, which forces a second snapshot.
    fake::add(10, 1, {"sh"}).vanish_after_snapshot = true;
    fake::add(12, 1, {"sh"});
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(fake::k.queries.snapshot, 2);

    restart();
    // Per change call: the four signal calls succeed, the fifth and sixth fail with ESRCH, and
    // each failure takes a new snapshot. The seventh succeeds, so three snapshots are counted.
    fake::k.change_errnos = {0, 0, 0, 0, ESRCH, ESRCH, 0};
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(fake::k.queries.snapshot, 3);
}

TEST_F(startup_test, another_registration_failure_warns_once_and_the_run_goes_on)
{
    fake::add(10, 1, {"sh"});
    // EPERM on the fifth call, the process batch, is not retried.
    fake::k.change_errnos = {0, 0, 0, 0, EPERM};
    batch({fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(messages, started_as("kevent ALL: Operation not permitted\n"));
    // A single snapshot shows that this failure does not take a new one.
    EXPECT_EQ(fake::k.queries.snapshot, 1);
}

TEST_F(startup_test, an_unreadable_snapshot_gives_status_255_without_reading_notes)
{
    // The snapshot itself fails, with the fake's kvm error text.
    fake::k.snapshot_fails = true;
    fake::k.kvm_error = "cannot read /proc";
    // run returns -1, which becomes exit status 255 once truncated to 8 bits.
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(messages, "forklog: kvm_getprocs ALL: cannot read /proc\n");
    // No wait happens, so no note is ever read.
    EXPECT_EQ(fake::k.queries.waits, 0);
}

using startup_death_test = startup_test;

// Each case resets the fake, scripts one failure, and runs in a child process through EXPECT_EXIT.
// The expected line is anchored with ^ and $ and used as a regex, so the whole of stderr must
// match it.
TEST_F(startup_death_test, each_fatal_step_writes_its_line_and_ends_with_its_status)
{
    struct {
        std::function<void()> script;
        std::vector<std::string> words;
        std::string line;
        int status;
    } cases[] = {
        // The layer's advice comes after the step's own line.
        {[] { fake::k.kqueue_errno = EPERM; },
         {},
         started_as("kqueue: Operation not permitted\n") +
             "forklog: advice on Operation not permitted for the whole system\n",
         1},
        {[] { fake::k.kqueue_errno = EPERM; },
         {"ls"},
         started_as("kqueue: Operation not permitted\n") +
             "forklog: advice on Operation not permitted for a command or a process\n",
         1},
        {[] { fake::k.kvm_open_errno = EACCES; },
         {},
         started_as("kvm_open: Permission denied\n"),
         1},
        {[] { fake::k.change_errnos = {EBADF}; },
         {"ls"},
         started_as("kevent: Bad file descriptor\n"),
         1},
        {[] { fake::k.fork_result = -1; },
         {"ls"},
         started_as("fork: Resource temporarily unavailable\n"),
         1},
        {[] {
             // The first change call succeeds and the second fails, so the failure falls after the
             // fork, on the watches set once the child exists.
             fake::k.change_errnos = {0, ENOMEM};
         },
         {"ls"},
         started_as("kevent: Cannot allocate memory\n"),
         1},
        {[] {}, {"-p", "999"}, started_as("kevent: No such process\n"), 1},
        // In the command's own process, with the statuses shells use.
        {[] { fake::k.fork_result = 0; },
         {"no-such-cmd"},
         started_as("execvp: No such file or directory\n"),
         127},
        {[] {
             // A fork result of 0 makes the run take the child's path. The exec then fails, giving
             // status 126 for EACCES and 127 when the command is not found.
             fake::k.fork_result = 0;
             fake::k.execvp_errno = EACCES;
         },
         {"./notes.txt"},
         started_as("execvp: Permission denied\n"),
         126},
    };
    for (const auto &c : cases) {
        // Every case starts from a clean fake that holds 4242 named ls, the process the command
        // cases fork.
        fake::reset();
        fake::add(4242, 1, {"ls"});
        c.script();
        // stderr must match exactly one line, or the two lines for the kqueue cases.
        EXPECT_EXIT(run_uncaptured(c.words), testing::ExitedWithCode(c.status),
                    std::string("^") + c.line + "$")
            << c.line;
    }
}

} // namespace
