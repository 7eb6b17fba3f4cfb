// The live tests of ends and times: the command's status as the tool's, the
// -t marks, an exit line for every watched process, an end's own time.
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

// forklog ends with the command's status, as env, nice or a shell would.
TEST_P(live_test, the_commands_status_is_the_tools_status)
{
    share_dir();
    std::string text_file = dir + "/notes.txt";
    {
        std::ofstream f(text_file);
        f << "not a program\n";
    }
    struct {
        std::vector<std::string> command;
        int status;
        std::string err;
    } cases[] = {
        {{"/bin/true"}, 0, ""},
        {{"/bin/sh", "-c", "exit 3"}, 3, ""},
        {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        {{"/bin/sh", "-c", "kill -USR1 $$"}, 128 + SIGUSR1, ""},
        {{"/no/such/command", "x"}, 127, "forklog: execvp: No such file or directory\n"},
        {{text_file}, 126, "forklog: execvp: Permission denied\n"},
        {{dir}, 126, "forklog: execvp: Permission denied\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"-t", "--"};
        words.insert(words.end(), c.command.begin(), c.command.end());
        auto run = forklog(words);
        EXPECT_EQ(run->wait(), c.status) << c.command[0];
        // Without recorded facts a command that ends at once may be gone
        // before its line is read: that warning may come too.
        std::string err = run->err();
        while (!GetParam().records_facts && err.rfind("forklog: kvm_get", 0) == 0)
            err.erase(0, err.find('\n') + 1);
        EXPECT_EQ(err, c.err) << c.command[0];
    }
}

TEST_P(live_test, timing_shows_marks_re_execs_and_the_commands_end)
{
    auto run = forklog({"-t", "/bin/sh", "-c", "sleep 0.05; exec /bin/sleep 0.05"});
    EXPECT_EQ(run->wait(), 0);
    std::vector<line> lines = parse(run->out());
    ASSERT_EQ(lines.size(), 5u) << run->out() << run->err();
    int root = lines[0].pid;
    EXPECT_EQ(lines[0].mark + lines[0].rest, "+/bin/sh -c 'sleep 0.05; exec /bin/sleep 0.05'");
    EXPECT_EQ(lines[1].mark + lines[1].rest, "+sleep 0.05");
    EXPECT_EQ(lines[2].pid, root);
    EXPECT_TRUE(std::regex_match(lines[2].mark + lines[2].rest,
                                 std::regex("-/bin/sh execed time=0\\.[0-9]{3}s")))
        << lines[2].rest;
    EXPECT_EQ(lines[3].mark + lines[3].rest, "+/bin/sleep 0.05");
    EXPECT_TRUE(std::regex_match(
        lines[4].mark + lines[4].rest,
        std::regex("-/bin/sleep exited status=0 time=0\\.(0[4-9]|[1-9][0-9])[0-9]s")))
        << lines[4].rest;

    // A re-exec behind a slot freed meanwhile (the first sleep's) is still
    // a re-exec: the process keeps its own slot.
    auto behind = forklog({"-t", "/bin/sh", "-c",
                           "/bin/sleep 0.1 & sleep 0.02; sh -c 'sleep 0.3; exec /bin/sleep 0.05'"});
    EXPECT_EQ(behind->wait(), 0);
    EXPECT_TRUE(
        std::regex_search(behind->out(), std::regex("\n  [0-9]+- sh execed time=0\\.[0-9]{3}s\n")))
        << behind->out() << behind->err();
    EXPECT_EQ(without_drops(behind->err()), "");

    auto killed = forklog({"-t", "/bin/sh", "-c", "sleep 0.02; kill -TERM $$"});
    EXPECT_EQ(killed->wait(), 128 + SIGTERM);
    std::string out = killed->out();
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\n[0-9]+- /bin/sh exited signal=TERM time=0\\.[0-9]{3}s\n$")))
        << out;
}

// -x: an exit line for every watched process, in every scope. A child that
// never execs is named by what it inherited; a -p root that ends has its
// line too, under the command it ran when the watch began.
TEST_P(live_test, every_end_has_its_line)
{
    auto run = forklog({"-x", "--", "/bin/sh", "-c", "(/bin/sleep 0.05; exit 6); exit 0"});
    EXPECT_EQ(run->wait(), 0);
    std::vector<line> lines = parse(run->out(), !GetParam().records_facts);
    std::vector<std::string> ends;
    for (const line &l : lines)
        if (l.mark == "-")
            ends.push_back(std::to_string(l.depth) + " " + l.rest.substr(0, l.rest.find(" time=")));
    // The connector may not read the short program's exec: its end has no name.
    if (!GetParam().records_facts && !ends.empty() && ends[0] == "2 '' exited status=0")
        ends[0] = "2 /bin/sleep exited status=0";
    EXPECT_EQ(ends,
              (std::vector<std::string>{"2 /bin/sleep exited status=0", "1 /bin/sh exited status=6",
                                        "0 /bin/sh exited status=0"}))
        << run->out() << run->err();

    if (privileged_only())
        return;
    // The root waits for the tool, which says it watches by the first line
    // of the root's loop, then ends with a status of its own.
    std::string go = dir + "/go";
    process_run root(
        dir, {"/bin/sh", "-c", "while [ ! -e '" + go + "' ]; do /bin/sleep 0.05; done; exit 8"});
    auto attached = forklog({"-x", "-p", std::to_string(root.pid)});
    ASSERT_TRUE(attached->wait_for_output("/bin/sleep 0.05\n")) << attached->err();
    std::ofstream(go).put('\n');
    EXPECT_EQ(root.wait(), 8);
    ASSERT_TRUE(attached->wait_for_output(" exited status=8"))
        << attached->out() << attached->err();
    attached->signal(SIGINT);
    EXPECT_EQ(attached->wait(), 0);
    std::vector<line> mine = parse(attached->out(), !GetParam().records_facts);
    int execs = 0, endings = 0;
    ASSERT_FALSE(mine.empty());
    for (const line &l : mine) {
        if (l.mark == "-") {
            endings++;
            if (&l != &mine.back()) {
                EXPECT_EQ(l.rest.find("exited status=0 time="), l.rest.find(' ') + 1) << l.rest;
            }
        } else {
            execs++;
        }
    }
    // The root's own end is the last; before it an end for every exec, and
    // perhaps one for a sleep that ran when the watch began.
    mine.back().rest = mine.back().rest.substr(0, mine.back().rest.find(" time="));
    EXPECT_EQ(mine.back().rest, "/bin/sh exited status=8") << attached->out();
    EXPECT_EQ(mine.back().depth, 0);
    EXPECT_GE(endings - 1, execs);
    EXPECT_LE(endings - 1, execs + 1);
}

// An end is timed when it happened, not when the tool read it: a tool held
// up while a program ends still gives that program its own run time. The
// tracer learns of an end when it reaps it, so only the sources that
// record the time are held to it.
TEST_P(live_test, an_end_is_timed_when_it_happened)
{
    if (GetParam().unprivileged)
        GTEST_SKIP() << "the tracer times an end when it reaps it";
    auto run = forklog({"-x", "--", "/bin/sh", "-c", "/bin/sleep 0.2; /bin/sleep 0.9"});
    ASSERT_TRUE(run->wait_for_output("/bin/sleep 0.2\n")) << run->out() << run->err();
    run->signal(SIGSTOP);
    std::this_thread::sleep_for(700ms);
    run->signal(SIGCONT);
    EXPECT_EQ(run->wait(), 0);
    bool seen = false;
    for (const line &l : parse(run->out())) {
        if (l.mark == "-" && l.rest.rfind("/bin/sleep exited", 0) == 0 && !seen) {
            double t = std::stod(l.rest.substr(l.rest.find("time=") + 5));
            EXPECT_GT(t, 0.19);
            EXPECT_LT(t, 0.6) << "timed when read, after the tool was held up";
            seen = true;
        }
    }
    EXPECT_TRUE(seen) << run->out();
}

} // namespace
