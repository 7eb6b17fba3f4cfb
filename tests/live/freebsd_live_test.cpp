// forklog on FreeBSD's kernel: the built binary against processes that the
// tests start, as a user runs it. FreeBSD lets a user without root watch
// every process it can see, with its arguments; only the environment and
// the directory of another user's process need root, and these tests read
// those of their own processes alone. The forklog beside this program is
// run, or the one FORKLOG_BINARY names.
//
// FreeBSD's sh runs the last command of `sh -c` in its own process, with
// exec and no fork: such a command is at its shell's depth, with its pid.
#include <sys/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "live_run.h"

namespace {

using namespace live;

// The forklog to run: FORKLOG_BINARY, else the one in this program's
// directory.
std::string forklog_binary()
{
    if (const char *named = getenv("FORKLOG_BINARY"))
        return named;
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    char self[PATH_MAX];
    size_t len = sizeof self;
    if (sysctl(mib, 4, self, &len, nullptr, 0) != 0 || len == 0)
        return "forklog";
    std::string path = self;
    return path.substr(0, path.rfind('/') + 1) + "forklog";
}

std::string user_name()
{
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

class freebsd_live_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary = forklog_binary();
        ASSERT_EQ(access(binary.c_str(), X_OK), 0)
            << binary << ": no forklog to run; set FORKLOG_BINARY";
        char tmpl[] = "/tmp/forklog-live-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        if (!dir.empty())
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }

    process_run forklog(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = {binary};
        words.insert(words.end(), args.begin(), args.end());
        return process_run(dir, words);
    }

    // The lines whose rest is text.
    static std::vector<line> lines_of(const std::vector<line> &lines, const std::string &text)
    {
        std::vector<line> found;
        for (const line &l : lines)
            if (l.rest == text)
                found.push_back(l);
        return found;
    }

    std::string binary;
    std::string dir;
};

TEST_F(freebsd_live_test, a_command_is_shown_as_a_tree_with_its_status)
{
    auto run = forklog({"--", "/bin/sh", "-c", "/bin/sh -c '/bin/echo deep'; exit 3"});
    EXPECT_EQ(run.wait(), 3);
    std::vector<line> lines = parse(run.out());
    ASSERT_EQ(lines.size(), 3u) << run.out() << run.err();
    EXPECT_EQ(lines[0].depth, 0);
    EXPECT_EQ(lines[0].rest, "/bin/sh -c '/bin/sh -c '\\''/bin/echo deep'\\''; exit 3'");
    EXPECT_EQ(lines[1].depth, 1);
    EXPECT_EQ(lines[1].rest, "/bin/sh -c '/bin/echo deep'");
    // The inner shell's last command, in the inner shell's process.
    EXPECT_EQ(lines[2].depth, 1);
    EXPECT_EQ(lines[2].pid, lines[1].pid);
    EXPECT_EQ(lines[2].rest, "/bin/echo deep");
    EXPECT_EQ(run.err(), "");
}

TEST_F(freebsd_live_test, words_with_control_bytes_are_quoted)
{
    auto run = forklog({"--", "/bin/echo", "a\nb", "\x1b[31m", "it's", ""});
    EXPECT_EQ(run.wait(), 0);
    std::vector<line> lines = parse(run.out());
    ASSERT_EQ(lines.size(), 1u) << run.out();
    EXPECT_EQ(lines[0].rest, "/bin/echo 'a'$'\\n''b' $'\\e''[31m' 'it'\\''s' ''");
}

// The user, the directory, the executable's path and the environment; an
// environment that is empty is shown empty, not as unreadable.
TEST_F(freebsd_live_test, user_directory_path_and_environment)
{
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    auto run = forklog({"-d", "-e", "-l", "-u", "--", "/usr/bin/env", "-i", "FORKLOG_LIVE=1",
                        "/bin/sh", "-c", "/usr/bin/env -i /bin/echo hi; :"});
    EXPECT_EQ(chdir(before), 0);
    EXPECT_EQ(run.wait(), 0);
    std::vector<line> lines = parse(run.out());
    ASSERT_EQ(lines.size(), 4u) << run.out() << run.err();
    const std::string who = "<" + user_name() + "> " + dir + " % ";
    EXPECT_EQ(lines[0].rest.rfind(who + "/usr/bin/env -i FORKLOG_LIVE=1 /bin/sh -c ", 0), 0u)
        << lines[0].rest;
    EXPECT_EQ(lines[1].rest, who + "/bin/sh -c '/usr/bin/env -i /bin/echo hi; :' FORKLOG_LIVE=1");
    EXPECT_EQ(lines[1].pid, lines[0].pid);
    EXPECT_EQ(lines[2].depth, 1);
    EXPECT_EQ(lines[2].rest.rfind(who + "/usr/bin/env -i /bin/echo hi", 0), 0u) << lines[2].rest;
    EXPECT_EQ(lines[3].pid, lines[2].pid);
    EXPECT_EQ(lines[3].rest, who + "/bin/echo hi");
    EXPECT_EQ(run.err(), "");
}

// With -t, the shell's exec of its own last command is a re-exec: the
// execed line of the shell, then the new program, then its end.
TEST_F(freebsd_live_test, timing_shows_re_execs_and_the_commands_end)
{
    auto run = forklog({"-t", "--", "/bin/sh", "-c", "exec /bin/sleep 0.05"});
    EXPECT_EQ(run.wait(), 0);
    std::vector<line> lines = parse(run.out());
    ASSERT_EQ(lines.size(), 4u) << run.out();
    for (const line &l : lines)
        EXPECT_EQ(l.pid, lines[0].pid);
    EXPECT_EQ(lines[0].mark, "+");
    EXPECT_EQ(lines[1].mark, "-");
    EXPECT_EQ(lines[1].rest.rfind("/bin/sh execed time=", 0), 0u) << lines[1].rest;
    EXPECT_EQ(lines[2].mark, "+");
    EXPECT_EQ(lines[2].rest, "/bin/sleep 0.05");
    EXPECT_EQ(lines[3].mark, "-");
    EXPECT_EQ(lines[3].rest.rfind("/bin/sleep exited status=0 time=", 0), 0u) << lines[3].rest;
}

// Exit lines of a watched process (-x) and of the command, each killed by
// a signal that they name as FreeBSD does.
TEST_F(freebsd_live_test, exit_lines_name_the_signal)
{
    auto run =
        forklog({"-t", "-x", "--", "/bin/sh", "-c", "/bin/sh -c 'kill -KILL $$'; kill -TERM $$"});
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
    std::vector<line> lines = parse(run.out());
    ASSERT_EQ(lines.size(), 4u) << run.out() << run.err();
    EXPECT_EQ(lines[1].depth, 1);
    EXPECT_EQ(lines[1].rest, "/bin/sh -c 'kill -KILL $$'");
    EXPECT_EQ(lines[2].pid, lines[1].pid);
    EXPECT_EQ(lines[2].mark, "-");
    EXPECT_EQ(lines[2].rest.rfind("/bin/sh exited signal=KILL time=", 0), 0u) << lines[2].rest;
    EXPECT_EQ(lines[3].pid, lines[0].pid);
    EXPECT_EQ(lines[3].rest.rfind("/bin/sh exited signal=TERM time=", 0), 0u) << lines[3].rest;
}

// ( cmd & ): the subshell makes cmd and ends, and the shell reaps it while
// cmd runs on under init. cmd keeps its place under the subshell.
TEST_F(freebsd_live_test, what_a_reaped_creator_made_keeps_its_place)
{
    auto run =
        forklog({"--", "/bin/sh", "-c", "(/bin/sh -c 'sleep 0.2; /bin/echo orphan' &); sleep 0.6"});
    EXPECT_EQ(run.wait(), 0);
    std::vector<line> lines = parse(run.out());
    std::vector<line> maker = lines_of(lines, "/bin/sh -c 'sleep 0.2; /bin/echo orphan'");
    std::vector<line> orphan = lines_of(lines, "/bin/echo orphan");
    ASSERT_EQ(maker.size(), 1u) << run.out() << run.err();
    ASSERT_EQ(orphan.size(), 1u) << run.out() << run.err();
    // Under the subshell, which is under the command.
    EXPECT_EQ(maker[0].depth, 2);
    EXPECT_EQ(orphan[0].depth, 2);
    EXPECT_EQ(orphan[0].pid, maker[0].pid);
    ASSERT_EQ(lines_of(lines, "sleep 0.2").size(), 1u) << run.out();
    EXPECT_EQ(lines_of(lines, "sleep 0.2")[0].depth, 3);
    EXPECT_EQ(run.err(), "");
}

TEST_F(freebsd_live_test, a_missing_pid_is_refused)
{
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    auto run = forklog({"-p", std::to_string(gone)});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "forklog: kevent: No such process\n");
}

// A running tree: the shell that already runs below the watched pid is
// followed too, and only SIGINT ends the run.
TEST_F(freebsd_live_test, a_pid_scope_follows_the_existing_tree_until_interrupted)
{
    const std::string stop = dir + "/stop";
    process_run tree(
        dir, {"/bin/sh", "-c",
              "/bin/sh -c 'while [ ! -e " + stop + " ]; do /bin/sleep 0.05; done'; exit 0"});
    usleep(200000);
    auto run = forklog({"-p", std::to_string(tree.pid)});
    ASSERT_TRUE(run.wait_for_output("/bin/sleep 0.05\n")) << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 0);
    std::vector<line> lines = parse(run.out());
    ASSERT_FALSE(lines.empty());
    for (const line &l : lines) {
        EXPECT_EQ(l.depth, 2);
        EXPECT_EQ(l.rest, "/bin/sleep 0.05");
    }
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(close(open(stop.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(tree.wait(), 0);
}

// Lines that wait for a slow reader when SIGINT ends the run still go out
// while the reader keeps up: the SIGINT that ended the run does not also
// cut the output short.
TEST_F(freebsd_live_test, sigint_lets_the_waiting_lines_out)
{
    const std::string fifo = dir + "/lines";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string word(100, 'x');
    const std::string script = "exec >/dev/null; i=0; while [ $i -lt 2000 ]; do /bin/echo " + word +
                               "; i=$((i+1)); done; : > '" + dir + "/done'; exec /bin/sleep 30";
    process_run run(dir, {"/bin/sh", "-c", "exec \"$0\" \"$@\" > '" + fifo + "'", binary, "--",
                          "/bin/sh", "-c", script});
    // The pipe is full long before the loop ends; the rest waits in forklog.
    bool done = false;
    for (int i = 0; i < 3000 && !(done = access((dir + "/done").c_str(), F_OK) == 0); i++)
        usleep(10000);
    ASSERT_TRUE(done) << run.err();
    usleep(100000);
    int pending = 0;
    ASSERT_EQ(ioctl(reader, FIONREAD, &pending), 0);
    EXPECT_GT(pending, 8192) << "the output did not wait for the reader";
    run.signal(SIGINT);
    std::string out;
    fcntl(reader, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.err(), "");
    std::vector<line> lines = parse(out);
    EXPECT_EQ(lines_of(lines, "/bin/echo " + word).size(), 2000u);
    std::vector<line> sleeper = lines_of(lines, "/bin/sleep 30");
    ASSERT_EQ(sleeper.size(), 1u);
    kill(sleeper[0].pid, SIGKILL);
}

// The whole system, watched by a user without root: a program that root
// starts is shown with its arguments.
TEST_F(freebsd_live_test, whole_system_scope_needs_no_root)
{
    std::vector<std::string> words = {binary};
    // As root, the run drops to nobody first.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        words = {"/usr/sbin/chroot", "-u", "nobody", "-g", "nobody", "/", binary};
    }
    process_run run(dir, words);
    const std::string canary = "canary-" + std::to_string(getpid());
    for (int i = 0; i < 100 && run.out().find(canary) == std::string::npos; i++) {
        process_run echo(dir, {"/bin/echo", canary});
        echo.wait();
        usleep(20000);
    }
    EXPECT_TRUE(run.wait_for_output(" /bin/echo " + canary + "\n")) << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 0);
}

} // namespace
