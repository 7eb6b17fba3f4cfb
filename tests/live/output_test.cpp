// The live tests of where the lines go: the files the tool creates, a
// terminal, an output that fails or stalls, the timeline at every end of a
// run, the journal, and JSON Lines.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "command_output.h"
#include "fake_journald.h"
#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

mode_t mode_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The lines and the timeline hold every user's arguments: a file the tool
// creates, at the start or when log rotation's SIGHUP reopens it, is its
// owner's alone under the usual umask; a file that exists keeps its mode.
TEST_P(live_test, files_it_creates_are_its_owners_alone_whatever_the_umask)
{
    struct umask_for_test {
        mode_t old = umask(022);
        ~umask_for_test() { umask(old); }
    } usual;
    // Writable by the tool's user however it runs; its owner's choice.
    const std::string existing = dir + "/existing";
    ASSERT_EQ(close(open(existing.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(chmod(existing.c_str(), 0666), 0);
    auto first = forklog({"-o", existing, "-T", dir + "/page.html", "--", "/bin/true"});
    EXPECT_EQ(first->wait(), 0) << first->err();
    EXPECT_EQ(mode_of(existing), 0666u);
    EXPECT_EQ(mode_of(dir + "/page.html"), 0600u);

    const std::string lines = dir + "/lines";
    auto run = forklog({"-o", lines, "--", "/bin/sh", "-c",
                        "while [ ! -e " + dir + "/go ]; do sleep 0.02; done; /bin/true"});
    auto appears = [](const std::string &path, bool with_text) {
        auto deadline = std::chrono::steady_clock::now() + scaled(10s);
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && (!with_text || st.st_size > 0))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    ASSERT_TRUE(appears(lines, true)) << "the command's first line";
    EXPECT_EQ(mode_of(lines), 0600u);
    ASSERT_EQ(rename(lines.c_str(), (lines + ".1").c_str()), 0);
    run->signal(SIGHUP);
    EXPECT_TRUE(appears(lines, false)) << "reopened on SIGHUP";
    EXPECT_EQ(mode_of(lines), 0600u);
    ASSERT_EQ(close(open((dir + "/go").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    EXPECT_EQ(run->wait(), 0);
}

// What bash reads back from text (words in the tool's quoted forms), each
// word as it was; empty when bash fails.
std::vector<std::string> bash_words(const std::string &dir, const std::string &text)
{
    std::string script = dir + "/words.sh";
    {
        std::ofstream f(script, std::ios::binary);
        f << "set -H\nprintf '%s\\0' " << text << "\n";
    }
    int status;
    std::string got = output_of("HOME=/home/x bash " + script, &status);
    if (status != 0)
        return {};
    return split_at_nuls(got);
}

// Whether text holds a control character or anything that is not UTF-8.
bool terminal_unsafe(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int n = c < 0x80                 ? 1
                : c >= 0xc2 && c <= 0xdf ? 2
                : c >= 0xe0 && c <= 0xef ? 3
                : c >= 0xf0 && c <= 0xf4 ? 4
                                         : 0;
        if (n == 0 || i + n > text.size() || c < 0x20 || c == 0x7f ||
            (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0))
            return true;
        for (int k = 1; k < n; k++)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return true;
        i += static_cast<size_t>(n);
    }
    return false;
}

// On a terminal a watched process cannot clear the screen, retitle the
// window or overwrite a line: every byte the terminal would act on comes as
// an escape, and the line still pastes back into bash as the same words.
TEST_P(live_test, on_a_terminal_no_byte_it_acts_on_goes_out_raw)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_oflag &= ~OPOST; // the bytes as written, no newline translation
    t.c_lflag &= ~ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    std::string odd_dir = dir + "/\x1b]0;title\a\x9b"
                                "2J";
    ASSERT_EQ(mkdir(odd_dir.c_str(), 0755), 0);
    const std::vector<std::string> words = {"/bin/sh",
                                            "-c",
                                            "sleep 0.1",
                                            "\x1b[2J\x1b[H\x1b]0;pwned\a",
                                            "\r12345 <root> /usr/bin/passwd",
                                            "\x9b"
                                            "31m",
                                            "c1-\xc2\x9b",
                                            "tab\there",
                                            "\xff\xfe",
                                            "gr\xc3\xbc\xc3\x9f",
                                            "~/x",
                                            "a!b",
                                            "",
                                            "it's\nlines"};
    std::vector<std::string> argv = {FORKLOG_BINARY, "-f",    "-d", "--",
                                     EXEC_HELPER,    odd_dir, "-",  "--"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char *> args;
    for (std::string &w : argv)
        args.push_back(w.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    std::string out;
    char chunk[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(scaled(10s).count())) <= 0)
            break;
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break; // EIO once the tool and the command have closed the terminal
        out.append(chunk, static_cast<size_t>(n));
    }
    close(master);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 2u) << testing::PrintToString(out);
    const std::string &last = lines[1];
    EXPECT_FALSE(terminal_unsafe(last)) << testing::PrintToString(last);
    std::vector<std::string> expected = {odd_dir, "%"};
    expected.insert(expected.end(), words.begin(), words.end());
    size_t space = last.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(bash_words(dir, last.substr(space + 1)), expected) << testing::PrintToString(last);
}

// Output that cannot be written ends the run with status 1 and says so (a
// reader that has gone ends it quietly); closed standard descriptors are
// never taken over by the tool's own files.
TEST_P(live_test, output_that_cannot_be_written_is_an_error)
{
    share_dir();
    std::string full = dir + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(system(("mount -t tmpfs -o size=64k none '" + full + "'").c_str()), 0);
    const std::string bin = FORKLOG_BINARY;
    // Lines enough to fill the small file system.
    const std::string busy = "i=0; while [ $i -lt 100 ]; do /bin/sh -c 'sleep 0.01' " +
                             std::string(700, 'a') + "; i=$((i+1)); done";
    struct {
        std::string shell; // run by bash with the tool as $0 and busy as $1
        std::string out;   // bash's own output
        std::string err;
    } cases[] = {
        {"\"$0\" -o /dev/full -- sh -c 'sleep 0.05; true'; echo status=$?", "status=1\n",
         "forklog: cannot write to /dev/full: No space left on device\n"},
        {"\"$0\" -- sh -c 'sleep 0.05; true' >/dev/full; echo status=$?", "status=1\n",
         "forklog: cannot write to standard output: No space left on device\n"},
        {"\"$0\" -o '" + full + "/log' -- sh -c \"$1\"; echo status=$?", "status=1\n",
         "forklog: cannot write to " + full + "/log: No space left on device\n"},
        {"trap '' PIPE; \"$0\" -- sh -c 'sleep 0.2; /bin/sleep 0.01' | true; "
         "echo status=${PIPESTATUS[0]}",
         "status=1\n", ""},
        {"\"$0\" -- sh -c 'sleep 0.05; /bin/sleep 0.01' >&-; echo status=$?", "status=1\n",
         "forklog: standard output is closed\n"},
        {"\"$0\" -o '" + dir + "/log' -- /no/such/command 2>&-; echo status=$?; cat '" + dir +
             "/log'",
         "status=127\n", ""},
    };
    for (const auto &c : cases) {
        process_run run(dir, {"/bin/bash", "-c", c.shell, bin, busy});
        EXPECT_EQ(run.wait(), 0) << c.shell;
        EXPECT_EQ(run.out(), c.out) << c.shell;
        // The connector's warnings for processes that ended at once may come too.
        if (c.err.empty())
            EXPECT_EQ(without_drops(run.err()), "") << c.shell;
        else
            EXPECT_NE(run.err().find(c.err), std::string::npos) << c.shell << "\n" << run.err();
    }
    EXPECT_EQ(system(("umount '" + full + "'").c_str()), 0);
}

// Every way a run can end keeps what it saw: the signals that end a run
// (SIGHUP without -o among them) end it as SIGINT does, a reader that goes
// away and an output that fails end it with status 1, at once even while the
// command is quiet, and the timeline is written in each case.
TEST_P(live_test, every_end_of_a_run_writes_its_timeline)
{
    share_dir();
    const std::string bin = FORKLOG_BINARY;
    const std::string lost = source_notes();
    // Ends the tool, once the command's sleep is shown, with the signal $2.
    const std::string signalled =
        "rm -f \"$1/out\"; \"$0\" -T \"$1/t.json\" -- /bin/sh -c 'exec /bin/sleep 10' "
        ">\"$1/out\" & p=$!; "
        "until grep -qs sleep \"$1/out\"; do sleep 0.02; done; kill -$2 $p; wait $p; "
        "echo status=$?";
    struct {
        std::string shell;                // run by bash with the tool as $0, the directory as $1
        std::string arg;                  // $2
        std::string out;                  // bash's own output
        std::string err;                  // a pattern
        std::chrono::milliseconds within; // the tool's run, start-up included
    } cases[] = {
        {signalled, "INT", "status=0\n", lost, 20s},
        {signalled, "TERM", "status=0\n", lost, 20s},
        {signalled, "QUIT", "status=0\n", lost, 20s},
        {signalled, "HUP", "status=0\n", lost, 20s},
        // Lines go on after the reader has gone.
        {"\"$0\" -T \"$1/t.json\" -- /bin/sh -c 'for i in 1 2 3; do /bin/true $i; done; "
         "/bin/sleep 0.3; /bin/true end; /bin/sleep 0.3' | head -1 >/dev/null; "
         "echo status=${PIPESTATUS[0]}",
         "", "status=1\n", lost + "([^\n]{1,100}\n)?", 20s},
        // The command is quiet after its first line, for longer than allowed.
        {"\"$0\" -T \"$1/t.json\" -o /dev/full -- /bin/sh -c 'exec /bin/sleep 10'; "
         "echo status=$?",
         "", "status=1\n", lost + "forklog: cannot write to /dev/full: No space left on device\n",
         5s},
    };
    for (const auto &c : cases) {
        unlink((dir + "/t.json").c_str());
        auto start = std::chrono::steady_clock::now();
        process_run run(dir, {"/bin/bash", "-c", c.shell, bin, dir, c.arg});
        EXPECT_EQ(run.wait(), 0) << c.shell << c.arg;
        EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(c.within)) << c.shell;
        EXPECT_EQ(run.out(), c.out) << c.shell << c.arg;
        EXPECT_TRUE(std::regex_match(run.err(), std::regex(c.err))) << c.shell << c.arg << "\n"
                                                                    << run.err();
        std::string timeline = read_file(dir + "/t.json");
        // At least the first line shown; which program it shows is the
        // source's to say (the connector may read sh once it is sleep).
        EXPECT_NE(timeline.find("\"argv\":[\"/bin/"), std::string::npos) << c.shell << c.arg << "\n"
                                                                         << timeline;
        EXPECT_EQ(timeline.substr(timeline.size() - std::min<size_t>(timeline.size(), 3)), "]}\n")
            << "whole: " << c.shell << c.arg;
    }
}

// A journal that stops taking entries (journald paused: its socket holds a
// few datagrams, then a send would wait) holds up neither the command nor
// an interrupt, which counts the entries not sent; one that goes away ends
// the run with its message on the standard error the tool was started with.
// Both keep the timeline.
TEST_P(live_test, a_journal_that_stalls_or_goes_away_ends_the_run_with_what_it_saw)
{
    if (privileged_only())
        GTEST_SKIP() << "-J needs no source of its own; the privileged ones show it";
    // $0 the tool, $1 the directory, $2 what the command does after its
    // lines; once they are out, $3 is done: interrupt the tool, or let the
    // journal go away.
    const std::string script =
        "\"$0\" -J -T \"$1/t.json\" -- /bin/sh -c "
        "'i=0; while [ $i -lt 40 ]; do /bin/true $i; i=$((i+1)); done; : >\"$0\"; '\"$2\" "
        "\"$1/done\" 2>\"$1/err\" & p=$!; "
        "until [ -e \"$1/done\" ]; do sleep 0.02; done; sleep 0.5; "
        "if [ \"$3\" = interrupt ]; then s=$(date +%s%N); kill -INT $p; else : >\"$1/gone\"; fi; "
        "wait $p; st=$?; echo $(( ($(date +%s%N) - s) / 1000000 )) >\"$1/ms\"; exit $st";
    struct {
        bool take_entries;
        std::string then;   // $2
        std::string err;    // a pattern, for the standard error
        std::string stream; // a pattern, for what reached the journal's stream
    } cases[] = {
        {false, "exec /bin/sleep 3", "",
         source_notes() +
             "forklog: interrupted with [0-9]+ entries not written to the system journal\n"},
        // Gone while the command waits; its next program's entry cannot go.
        {true,
         "while [ -e /run/systemd/journal/socket ]; do sleep 0.02; done; /bin/true after; "
         "exec /bin/sleep 3",
         source_notes() + "forklog: cannot write to the system journal: (No such file or "
                          "directory|Connection refused)\n",
         source_notes()},
    };
    for (const auto &c : cases) {
        for (const char *f : {"/t.json", "/done", "/gone", "/err", "/ms"})
            unlink((dir + f).c_str());
        fake_journald_run run =
            run_with_fake_journald(c.take_entries, dir + "/gone",
                                   {"/bin/bash", "-c", script, FORKLOG_BINARY, dir, c.then,
                                    c.take_entries ? "gone" : "interrupt"},
                                   dir);
        EXPECT_EQ(run.status, 1) << c.then;
        std::string err = read_file(dir + "/err");
        EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << c.then << "\n" << err;
        // The stream's first bytes are its header: identifier, unit,
        // priority and four switches, a line each.
        size_t header = run.stream.find("\n0\n0\n0\n0\n");
        std::string said = header == std::string::npos ? run.stream : run.stream.substr(header + 9);
        EXPECT_TRUE(std::regex_match(said, std::regex(c.stream))) << c.then << "\n" << said;
        // As for a stalled reader: a paused journal would hold the run for
        // as long as it stays paused.
        if (!c.take_entries) {
            EXPECT_LT(atol(read_file(dir + "/ms").c_str()), scaled(3s).count()) << c.then;
        }
        EXPECT_NE(read_file(dir + "/t.json").find("\"argv\":[\"/bin/"), std::string::npos)
            << c.then;
    }
}

// JSON Lines with every option: each line one object that Python's json
// module reads, pids, parents and depths that agree with the tree, times
// that increase within a process and lie within a second of the clock.
TEST_P(live_test, json_lines_describe_the_tree_with_times)
{
    std::string lines = dir + "/lines.json";
    double started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto run = forklog({"-j", "-t", "-u", "-d", "-l", "-e", "-o", lines, "--", "/bin/sh", "-c",
                        "sleep 0.05; /bin/sh -c 'sleep 0.05' \"$(printf 'x\\377\\033')\"; "
                        "exec /bin/sleep 0.05"});
    EXPECT_EQ(run->wait(), 0);
    double ended =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string check = dir + "/check.py";
    {
        std::ofstream f(check);
        f << R"(import datetime, json, sys
started, ended = float(sys.argv[2]), float(sys.argv[3])
depth, last, events = {}, {}, []
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    t = datetime.datetime.strptime(o["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
    t = t.replace(tzinfo=datetime.timezone.utc).timestamp()
    assert started - 1 <= t <= ended + 1, ("time", o)
    assert t >= last.get(o["pid"], 0), ("time goes back", o)
    last[o["pid"]] = t
    events.append(o["event"])
    if o["event"] == "exec":
        assert o["depth"] == 0 or depth.get(o["ppid"]) == o["depth"] - 1, ("tree", o)
        depth[o["pid"]] = o["depth"]
        assert o["user"] == sys.argv[4] and o["cwd"] and o["exe"], o
        assert isinstance(o["env"], list) and isinstance(o["argv"], list), o
    if o.get("argv", [""])[-1].startswith("x"):
        assert o["argv"][-1].encode("utf-8", "surrogateescape") == b"x\xff\x1b", o
assert events.count("exec") == 5 and events.count("execed") == 1, events
assert events[-1] == "exit", events
print("ok")
)";
    }
    std::string command = "python3 " + check + " " + lines + " " + std::to_string(started) + " " +
                          std::to_string(ended) + (GetParam().unprivileged ? " nobody" : " root") +
                          " 2>&1";
    int status;
    EXPECT_EQ(output_of(command, &status), "ok\n") << read_file(lines) << run->err();
}

// An output that is not read holds up neither the watched programs nor the
// end of the run: the lines wait in memory, and an interrupt ends the run at
// once, saying how many lines were not written.
TEST_P(live_test, a_stalled_reader_holds_up_neither_the_command_nor_an_interrupt)
{
    std::vector<std::string> tool;
    if (GetParam().unprivileged)
        tool = {"/usr/bin/setpriv", std::string("--reuid=") + NOBODY,
                std::string("--regid=") + NOBODY, "--clear-groups", "--"};
    tool.push_back(FORKLOG_BINARY);
    // Lines of some kilobytes each, far more than a pipe holds.
    const std::string command =
        "export BIG=$(head -c 3000 /dev/zero | tr '\\0' x); i=0; "
        "while [ $i -lt 300 ]; do /bin/true $i; i=$((i+1)); done; : > \"$0\"";
    const std::string script =
        "d=$1; shift; exec 3> >(exec sleep 600); reader=$!; "
        "\"$@\" -e -- sh -c \"$0\" \"$d/done\" >&3 2>\"$d/err\" & "
        "echo $! > \"$d/tool\"; exec 3>&-; wait $!; echo status=$?; kill $reader";
    std::vector<std::string> words = {"/bin/bash", "-c", script, command, dir};
    words.insert(words.end(), tool.begin(), tool.end());
    process_run run(dir, words);
    auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    while (access((dir + "/done").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(access((dir + "/done").c_str(), F_OK), 0) << "the command was held up";
    std::string pid = read_file(dir + "/tool");
    ASSERT_FALSE(pid.empty());
    kill(std::stoi(pid), SIGINT);
    EXPECT_EQ(run.wait(3s), 0);
    EXPECT_EQ(run.out(), "status=1\n");
    const std::string err = read_file(dir + "/err");
    const std::string lost = source_notes();
    EXPECT_TRUE(
        std::regex_match(err, std::regex(lost + "forklog: interrupted with [0-9]+ lines not "
                                                "written to standard output\n")))
        << err;
}

} // namespace
