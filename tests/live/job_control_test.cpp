// The live tests of watched programs behaving as they do unwatched:
// signals and descriptors they inherit, job control on a terminal, orphans
// of a killed creator, and a command that outlives the tool.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

// The command starts with what the tool was given: the same blocked and
// ignored signals and descriptors as the same command started directly.
TEST_P(live_test, the_command_inherits_nothing_from_the_tool)
{
    const std::vector<std::vector<std::string>> probes = {
        {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"},
        {"/bin/ls", "/proc/self/fd"},
    };
    for (const auto &probe : probes) {
        process_run direct(dir, probe);
        EXPECT_EQ(direct.wait(), 0);
        std::vector<std::string> traced = probe;
        traced.insert(traced.begin(), {"-o", dir + "/lines"});
        auto run = forklog(traced);
        EXPECT_EQ(run->wait(), 0);
        EXPECT_NE(direct.out(), "");
        EXPECT_EQ(run->out(), direct.out()) << probe[0];
        EXPECT_EQ(split_lines(read_file(dir + "/lines")).size(), 1u);
    }
}

// A watched program behaves as it does unwatched: a child stopped and
// continued from outside is seen so by its parent, a signal handler runs,
// posix_spawn (a vfork and an exec) works.
TEST_P(live_test, programs_behave_as_they_do_unwatched)
{
    for (const char *mode : {"jobs", "handler", "spawn"}) {
        process_run direct(dir, {TRACED_BEHAVIOUR, mode});
        int direct_status = direct.wait();
        auto run = forklog({"-o", dir + "/lines." + mode, "--", TRACED_BEHAVIOUR, mode});
        EXPECT_EQ(run->wait(), direct_status) << mode;
        EXPECT_NE(direct.out(), "") << mode;
        EXPECT_EQ(run->out(), direct.out()) << mode;
        // Without recorded facts a program that ends at once may be gone
        // before its line is read: that warning may come.
        std::string err = run->err();
        while (!GetParam().records_facts && err.rfind("forklog: kvm_get", 0) == 0)
            err.erase(0, err.find('\n') + 1);
        EXPECT_EQ(err, "") << mode;
    }
}

// A child whose creator is killed right after creating it (before the
// creator's event could be read) runs on: a command substitution that waits
// for such orphans on its pipe finishes as it does unwatched.
TEST_P(live_test, an_orphan_of_a_killed_creator_is_never_left_stopped)
{
    const std::string loop = "for r in 1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9; do out=$(" +
                             std::string(TRACED_BEHAVIOUR) +
                             " forkloop & P=$!; sleep 0.0$r; kill -9 $P); done; echo all-done";
    auto run = forklog({"-o", dir + "/lines", "--", "/bin/sh", "-c", loop});
    EXPECT_EQ(run->wait(30s), 0);
    EXPECT_EQ(run->out(), "all-done\n");
}

// An interactive bash on a pseudo-terminal, with job control, for typing
// at as a user does.
class interactive_shell {
public:
    interactive_shell()
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("PS1", "P> ", 1);
            execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~interactive_shell()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    void type(const std::string &keys)
    {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until text shows after what was read before (or after since,
    // when given); false at the limit.
    bool await(const std::string &text, std::chrono::milliseconds limit = 10s,
               size_t since = std::string::npos)
    {
        if (since != std::string::npos)
            from_ = std::min(from_, since);
        auto deadline = std::chrono::steady_clock::now() + scaled(limit);
        while (seen_.find(text, from_) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd p = {master_, POLLIN, 0};
            char chunk[4096];
            ssize_t n;
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = read(master_, chunk, sizeof chunk)) <= 0)
                return false;
            seen_.append(chunk, static_cast<size_t>(n));
        }
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }

    const std::string &seen() const { return seen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
    size_t from_ = 0;
};

// Job control as a shell does it: a command that stops itself stops the
// tool's job, so the prompt comes back, and fg goes on; a program that
// handles the terminal's stop (as less does) stops and, after fg, runs on.
TEST_P(live_test, job_control_on_a_terminal_works_as_without_the_tool)
{
    std::string forklog_words = std::string("FORKLOG_SOURCE=") + GetParam().name + " ";
    if (GetParam().unprivileged)
        forklog_words += std::string("/usr/bin/setpriv --reuid=") + NOBODY + " --regid=" + NOBODY +
                         " --clear-groups -- ";
    forklog_words += std::string(FORKLOG_BINARY) + " -o /dev/null -- ";
    interactive_shell shell;
    ASSERT_TRUE(shell.await("P> ")) << shell.seen();

    shell.type(forklog_words + "/bin/sh -c 'echo before; kill -STOP $$; echo after'\n");
    ASSERT_TRUE(shell.await("before")) << shell.seen();
    ASSERT_TRUE(shell.await("Stopped")) << "the prompt comes back: " << shell.seen();
    ASSERT_TRUE(shell.await("P> ")) << shell.seen();
    shell.type("fg\n");
    ASSERT_TRUE(shell.await("after")) << shell.seen();
    ASSERT_TRUE(shell.await("P> ")) << shell.seen();

    shell.type(forklog_words + TRACED_BEHAVIOUR + " tstp\n");
    ASSERT_TRUE(shell.await("ready")) << shell.seen();
    size_t typed = shell.seen().size();
    shell.type("\x1a"); // Ctrl-Z
    // The shell's word and the handler's come in either order.
    ASSERT_TRUE(shell.await("handler: stopping")) << shell.seen();
    ASSERT_TRUE(shell.await("Stopped", 10s, typed)) << shell.seen();
    ASSERT_TRUE(shell.await("P> ")) << shell.seen();
    shell.type("fg\n");
    ASSERT_TRUE(shell.await("handler: resumed")) << "the program runs on: " << shell.seen();
    ASSERT_TRUE(shell.await("P> ")) << shell.seen();
}

// Interrupted or killed, the tool ends and the command goes on with its
// work, no longer watched.
TEST_P(live_test, the_command_outlives_the_tool)
{
    for (int sig : {SIGINT, SIGKILL}) {
        std::string done = dir + "/done." + std::to_string(sig);
        auto run =
            forklog({"--", "/bin/sh", "-c", "sleep 0.5; /bin/sleep 0.01; echo finished > " + done});
        ASSERT_TRUE(run->wait_for_output("/bin/sh")) << run->err();
        run->signal(sig);
        EXPECT_EQ(run->wait(), sig == SIGINT ? 0 : 128 + SIGKILL);
        auto deadline = std::chrono::steady_clock::now() + scaled(3s);
        while (read_file(done).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(read_file(done), "finished\n") << strsignal(sig);
    }
}

} // namespace
