// The live tests of what an exec line shows: the user, directory, path,
// environment and control group, large argument areas, and paths and execs
// as the system has them.
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "live_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace live;

TEST_P(live_test, user_directory_path_and_environment_show_what_the_process_has)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    std::string odd_dir = dir + "/dir with space\nand newline";
    ASSERT_EQ(mkdir(odd_dir.c_str(), 0755), 0);
    share_dir();
    char shell[PATH_MAX];
    ASSERT_NE(realpath("/bin/sh", shell), nullptr);
    auto run =
        forklog({"-u",        "-d",     "-l",    "-e",    "--",    EXEC_HELPER, odd_dir,   "65534",
                 "A B=1",     "EMPTY=", "=lead", "X=y=z", "PLAIN", "--",        "/bin/sh", "-c",
                 "sleep 0.3", "name",   "it's",  "a\nb",  "",      "\xff\xfe"});
    EXPECT_EQ(run->wait(), 0);
    // The helper re-execs at once: without facts recorded at the exec its
    // own line may be unreadable, an empty line.
    std::vector<line> lines = parse(run->out(), !GetParam().records_facts);
    if (lines.size() == 2 && !GetParam().records_facts)
        lines.insert(lines.begin(), lines[0]);
    ASSERT_EQ(lines.size(), 3u) << run->out() << run->err();
    EXPECT_EQ(lines[1].pid, lines[0].pid);
    std::string quoted_dir = "'" + dir + "/dir with space'$'\\n''and newline'";
    EXPECT_EQ(lines[1].rest, "<nobody> " + quoted_dir + " % " + shell +
                                 " -c 'sleep 0.3' name 'it'\\''s' 'a'$'\\n''b' '' \xff\xfe"
                                 " 'A B'=1 EMPTY='' ''=lead X='y=z' PLAIN");
    std::string sleep_line = "<nobody> " + quoted_dir + " % /usr/bin/sleep 0.3 ";
    EXPECT_EQ(lines[2].rest.substr(0, sleep_line.size()), sleep_line);
}

// The control group is the one the process was in at its exec: a shell
// that moves itself into a new group and then execs shows its old group,
// the program it became the new one.
TEST_P(live_test, the_control_group_is_taken_at_the_exec)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege to make a control group";
    std::string unified = writable_cgroup_root();
    if (unified.empty())
        GTEST_SKIP() << "no writable unified control group tree";
    std::ifstream self("/proc/self/cgroup");
    std::string own, entry;
    while (std::getline(self, entry))
        if (entry.rfind("0::", 0) == 0)
            own = entry.substr(3);
    std::string group = "/forklog-live-" + std::to_string(getpid());
    ASSERT_EQ(mkdir((unified + group).c_str(), 0755), 0);
    auto run = forklog(
        {"-c", "--", "/bin/sh", "-c",
         "/bin/sleep 0.2; echo $$ > " + unified + group + "/cgroup.procs && exec /bin/sleep 0.3"});
    EXPECT_EQ(run->wait(), 0);
    rmdir((unified + group).c_str());
    std::vector<line> lines = parse(run->out(), !GetParam().records_facts);
    // The connector reads each exec from /proc when it hears of it; a
    // program may be gone by then however long it runs, and then its line
    // is an empty one.
    if (!GetParam().records_facts && lines.size() < 3)
        GTEST_SKIP() << "a program ended before the connector read it: " << run->out();
    ASSERT_EQ(lines.size(), 3u) << run->out() << run->err();
    EXPECT_EQ(lines[0].rest.substr(0, own.size() + 3), "[" + own + "] ") << lines[0].rest;
    EXPECT_EQ(lines[1].rest, "[" + own + "] /bin/sleep 0.2");
    EXPECT_EQ(lines[2].rest, "[" + group + "] /bin/sleep 0.3");
}

// With -e every exec shows its environment, whatever the execs before it
// were: a first exec that could not be read changes nothing.
TEST_P(live_test, environments_are_shown_from_the_first_exec_to_the_last)
{
    if (privileged_only())
        GTEST_SKIP() << "needs the privilege";
    // The tree waits until the tool is seen watching it, however slowly the
    // tool starts (an emulated guest takes seconds).
    std::string go = dir + "/go";
    process_run tree(
        dir, {"/bin/bash", "-c",
              "w=$(head -c 131000 /dev/zero | tr '\\0' a); "
              "until [ -e " +
                  go +
                  " ]; do /bin/sleep 0.1; done; "
                  "/bin/true $w $w $w $w $w $w $w $w $w; "
                  "for i in 1 2 3; do env -i FOO=bar$i /bin/sh -c 'sleep 0.05' after$i; done"});
    auto run = forklog({"-f", "-e", "-p", std::to_string(tree.pid)});
    ASSERT_TRUE(run->wait_for_output("/bin/sleep 0.1 ")) << run->out() << run->err();
    std::ofstream{go};
    ASSERT_TRUE(run->wait_for_output("after3 FOO=bar3\n")) << run->out() << run->err();
    run->signal(SIGINT);
    EXPECT_EQ(run->wait(), 0);
    std::string out = run->out();
    for (int i = 1; i <= 3; i++) {
        std::string expected = "/bin/sh -c 'sleep 0.05' after" + std::to_string(i) + " FOO=bar" +
                               std::to_string(i) + "\n";
        EXPECT_NE(out.find(expected), std::string::npos) << expected << out;
    }
}

// A megabyte of arguments arrives whole; beyond the size the kernel records
// they come from /proc, whole as well.
TEST_P(live_test, large_argument_areas_arrive_whole)
{
    for (int count : {16, 20}) {
        std::vector<std::string> words = {"--", "/bin/sh", "-c", "sleep 0.2", "name"};
        std::string expected = "/bin/sh -c 'sleep 0.2' name";
        for (int i = 0; i < count; i++) {
            std::string word(65536, static_cast<char>('a' + i));
            words.push_back(word);
            expected += " " + word;
        }
        auto run = forklog(words);
        EXPECT_EQ(run->wait(), 0);
        std::vector<line> lines = parse(run->out());
        ASSERT_GE(lines.size(), 1u) << run->err();
        EXPECT_TRUE(lines[0].rest == expected)
            << count << " words: " << lines[0].rest.size() << " bytes";
    }
}

// Past what the kernel records, its start of the area is the truth: a program
// that rewrites its arguments cannot hide them, and one that ends at once
// still gets its line, cut where the record ends, with a warning.
TEST_P(live_test, the_recorded_start_of_a_huge_area_is_never_spoofed_or_lost)
{
    if (!GetParam().records_facts)
        GTEST_SKIP() << "the connector records nothing at the exec";
    const std::string word(131000, 'b');
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{EXEC_VARIANTS, "rewrite"},
          std::vector<std::string>{"/bin/true"}}) {
        std::vector<std::string> words = {"--"};
        words.insert(words.end(), command.begin(), command.end());
        std::string expected = command.size() == 2 ? command[0] + " " + command[1] : command[0];
        for (int i = 0; i < 12; i++) {
            words.push_back(word);
            expected += " " + word;
        }
        auto run = forklog(words);
        EXPECT_EQ(run->wait(), 0);
        std::vector<line> lines = parse(run->out());
        ASSERT_EQ(lines.size(), 1u) << run->err();
        if (!GetParam().caps_areas) {
            EXPECT_EQ(lines[0].rest, expected) << command[0] << " read whole while it waits";
            EXPECT_EQ(without_drops(run->err()), "");
            continue;
        }
        // The record holds the area's first MiB: words and their NULs. The
        // line shows the recorded start with a warning; or, from /proc, more
        // when /proc still began with it (a report made before the program
        // rewrote its area or ended, or racing with the rewrite: seen on
        // slow machines). Never the rewritten words, never less.
        size_t recorded = 1 << 20;
        EXPECT_EQ(lines[0].rest.substr(0, recorded), expected.substr(0, recorded)) << command[0];
        EXPECT_EQ(lines[0].rest.find("sshd"), std::string::npos) << command[0];
        if (lines[0].rest.size() == recorded) {
            EXPECT_EQ(run->err(), "forklog: warning: the argument area of process " +
                                      std::to_string(lines[0].pid) + " was cut at 1048576 bytes\n");
        } else {
            EXPECT_EQ(without_drops(run->err()), "") << command[0];
        }
    }
}

// Paths as /proc shows them: across a mount, in a removed directory, the
// interpreter of a script, the program behind a descriptor; and the exec of
// a second thread, reported with the process's pid.
TEST_P(live_test, paths_and_unusual_execs_are_shown_as_the_system_has_them)
{
    share_dir();
    std::string mnt = dir + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(system(("mount -t tmpfs none '" + mnt + "'").c_str()), 0);
    std::string script = mnt + "/script";
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nsleep 0.05\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    char shell[PATH_MAX], sleeper[PATH_MAX];
    ASSERT_NE(realpath("/bin/sh", shell), nullptr);
    ASSERT_NE(realpath("/bin/sleep", sleeper), nullptr);
    struct {
        std::string command;
        std::string expected; // the line after the pid
    } cases[] = {
        {"cd '" + mnt + "' && exec ./script x", mnt + " % " + shell + " ./script x"},
        {"mkdir gone && cd gone && rmdir ../gone && exec /bin/sleep 0.05",
         "'" + dir + "/gone (deleted)' % " + sleeper + " 0.05"},
        {"exec " + std::string(EXEC_VARIANTS) + " fexecve /bin/sleep 0.05",
         dir + " % " + sleeper + " 0.05"},
        {"exec " + std::string(EXEC_VARIANTS) + " thread /bin/sleep 0.05",
         dir + " % " + sleeper + " 0.05"},
    };
    // Some kernels refuse an exec through a descriptor in the emulated
    // guests the kernel matrix boots; what forklog shows of it is tested
    // where the system runs it unwatched.
    bool fexecve_works = system((std::string(EXEC_VARIANTS) + " fexecve /bin/true").c_str()) == 0;
    for (const auto &c : cases) {
        if (!fexecve_works && c.command.find(" fexecve ") != std::string::npos) {
            printf("skipped the exec through a descriptor: it fails here without forklog\n");
            continue;
        }
        auto run = forklog({"-d", "-l", "-f", "/bin/sh", "-c", "cd '" + dir + "' && " + c.command});
        EXPECT_EQ(run->wait(), 0);
        // Without recorded facts a program that ends at once (mkdir) may be
        // gone before its line is read, leaving an empty line.
        std::vector<line> lines = parse(run->out(), !GetParam().records_facts);
        ASSERT_FALSE(lines.empty()) << c.command << run->err();
        bool seen = false;
        for (const line &l : lines)
            seen = seen || (l.pid == lines.front().pid && l.rest == c.expected);
        EXPECT_TRUE(seen) << "no line " << c.expected << " in\n" << run->out() << run->err();
    }
    EXPECT_EQ(system(("umount '" + mnt + "'").c_str()), 0);
}

} // namespace
