// Failed exec calls with -F, on the fake kernel: which tries become a line
// (the pending rule), where the line goes among the others, and the line in
// each format.
#include <algorithm>
#include <functional>

#include "run_fixture.h"

namespace {

using os::NOTE_EXEC;
using os::NOTE_EXIT;

class failed_exec_test : public run_test {
protected:
    void SetUp() override
    {
        run_test::SetUp();
        fake::add(4242, 1, {"sh", "-c", "x"});
        fake::add(4243, 4242, {"sh", "-c", "x"});
    }

    static struct os::kevent exec_of(int pid) { return fake::proc_note(pid, NOTE_EXEC); }
    static struct os::kevent end_of(int pid) { return fake::proc_note(pid, NOTE_EXIT, 127 << 8); }
    static struct os::kevent sigchld() { return fake::signal_note(os::SIGNO_CHLD); }

    // pid tried words[0] in the directory dir, at second s.
    static struct os::kevent tried(int pid, const std::string &dir, std::vector<std::string> words,
                                   int error = ENOENT, int64_t s = 200)
    {
        fake::failure f;
        f.path = dir + "/" + words[0];
        f.argv = std::move(words);
        f.error = error;
        f.when = {s, 0};
        return fake::failure_note(pid, f);
    }

    // Runs sh -c x with options; the command ends after the scripted notes.
    std::string run_sh(std::vector<std::string> options)
    {
        batch({sigchld()});
        fake::k.ended_children = {{4242, 0}};
        options.insert(options.end(), {"sh", "-c", "x"});
        EXPECT_EQ(run(options), 0) << messages;
        return lines();
    }
};

// A shell's PATH search: one try per directory, each a failed call, until
// one is found; a word found nowhere is one line, with the last try.
TEST_F(failed_exec_test, a_path_search_is_one_line_or_none)
{
    struct search {
        const char *what;
        std::function<std::vector<struct os::kevent>()> notes; // scripted after the restart
        std::string expected;
    } cases[] = {
        {"found in the third directory: no line",
         [] {
             return std::vector<struct os::kevent>{
                 exec_of(4242), tried(4243, "/usr/local/bin", {"ls", "-l"}),
                 tried(4243, "/usr/bin", {"ls", "-l"}), exec_of(4243), end_of(4243)};
         },
         "4242 sh -c x\n  4243 ls -l\n"},
        {"found nowhere: one line at the process's end, with the last error",
         [] {
             return std::vector<struct os::kevent>{
                 exec_of(4242), tried(4243, "/usr/local/bin", {"nosuchcmd"}, EACCES),
                 tried(4243, "/usr/bin", {"nosuchcmd"}), tried(4243, "/bin", {"nosuchcmd"}),
                 end_of(4243)};
         },
         "4242 sh -c x\n  4243! nosuchcmd: No such file or directory\n"},
        {"found as a script: its interpreter runs it, no line",
         [] {
             fake::k.procs[4243].argv = {"/bin/sh", "/usr/bin/myscript", "a"};
             return std::vector<struct os::kevent>{exec_of(4242),
                                                   tried(4243, "/usr/local/bin", {"myscript", "a"}),
                                                   exec_of(4243), end_of(4243)};
         },
         "4242 sh -c x\n  4243 /bin/sh /usr/bin/myscript a\n"},
        {"other words after a failure: the failure is written first",
         [] {
             return std::vector<struct os::kevent>{
                 exec_of(4242), tried(4243, "/bin", {"nosuchcmd"}), exec_of(4243), end_of(4243)};
         },
         "4242 sh -c x\n  4243! nosuchcmd: No such file or directory\n  4243 ls -l\n"},
        {"two failed commands in turn: two lines",
         [] {
             return std::vector<struct os::kevent>{exec_of(4242), tried(4243, "/bin", {"one"}),
                                                   tried(4243, "/bin", {"two"}, EACCES),
                                                   end_of(4243)};
         },
         "4242 sh -c x\n  4243! one: No such file or directory\n"
         "  4243! two: Permission denied\n"},
        {"pending when the run ends: written then",
         [] {
             return std::vector<struct os::kevent>{exec_of(4242),
                                                   tried(4243, "/bin", {"nosuchcmd"})};
         },
         "4242 sh -c x\n  4243! nosuchcmd: No such file or directory\n"},
    };
    for (search &c : cases) {
        restart();
        fake::add(4242, 1, {"sh", "-c", "x"});
        // The one exec of 4243 that succeeds runs ls -l.
        fake::add(4243, 4242, {"ls", "-l"});
        for (const struct os::kevent &note : c.notes())
            batch({note}); // one per batch, as a process's notes come
        EXPECT_EQ(run_sh({"-F"}), c.expected) << c.what;
    }
}

// The command's own failed exec (a script whose interpreter is missing) is
// written when it is reaped, before the run ends.
TEST_F(failed_exec_test, the_commands_own_failure_is_written_at_its_end)
{
    batch({tried(4242, ".", {"./script.sh", "a b"})});
    EXPECT_EQ(run_sh({"-F", "-t"}), "4242! ./script.sh 'a b': No such file or directory\n");
    EXPECT_TRUE(fake::k.will_watch_failed);

    restart();
    fake::add(4242, 1, {"sh"});
    batch({sigchld()});
    fake::k.ended_children = {{4242, 0}};
    run({"sh", "-c", "x"});
    EXPECT_FALSE(fake::k.will_watch_failed) << "without -F nothing is asked for";
}

// The same failure in each format: JSON and the journal carry the file
// tried, the words, and the error by number, name and text.
TEST_F(failed_exec_test, each_format_tells_the_words_the_path_and_the_error)
{
    batch({exec_of(4242), tried(4243, "/usr/bin", {"nosuchcmd", "it's"}, ENOENT, 1700000000),
           end_of(4243)});
    std::string json = run_sh({"-F", "-j"});
    std::string second = json.substr(json.find('\n') + 1);
    EXPECT_EQ(second,
              "{\"event\":\"exec_failed\",\"time\":\"2023-11-14T22:13:20.000000Z\",\"pid\":4243,"
              "\"ppid\":4242,\"depth\":1,\"path\":\"/usr/bin/nosuchcmd\","
              "\"argv\":[\"nosuchcmd\",\"it's\"],\"errno\":2,\"errno_name\":\"ENOENT\","
              "\"error\":\"No such file or directory\"}\n");

    restart();
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"sh"});
    batch({exec_of(4242), tried(4243, "/usr/bin", {"nosuchcmd", "it's"}, ENOENT, 1700000000),
           end_of(4243), sigchld()});
    fake::k.ended_children = {{4242, 0}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_words({"-F", "-J", "sh", "-c", "x"}), 0);
    messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(fake::k.journal.size(), 2u) << messages;
    const std::vector<std::string> &entry = fake::k.journal[1];
    for (const char *f :
         {"FORKLOG_EVENT=exec_failed", "FORKLOG_PID=4243", "FORKLOG_PPID=4242", "FORKLOG_DEPTH=1",
          "FORKLOG_EXEC_TIME=1700000000000000", "FORKLOG_PATH=/usr/bin/nosuchcmd",
          "FORKLOG_ARGV=nosuchcmd", "FORKLOG_ARGV=it's", "FORKLOG_ERRNO=2",
          "FORKLOG_ERRNO_NAME=ENOENT", "FORKLOG_ERROR=No such file or directory",
          "MESSAGE=  4243! nosuchcmd 'it'\\''s': No such file or directory"})
        EXPECT_NE(std::find(entry.begin(), entry.end(), f), entry.end()) << f;
}

// A name the system has no symbol for is null, never a made-up one; -q and
// -f shape the line as they shape an exec line.
TEST_F(failed_exec_test, unnamed_errors_and_the_shaping_options)
{
    batch({exec_of(4242), tried(4243, "/x", {"cmd", "arg"}, 9999), end_of(4243)});
    std::string json = run_sh({"-F", "-j", "-q"});
    EXPECT_NE(json.find("\"argv\":[\"cmd\"],\"errno\":9999,\"errno_name\":null,"),
              std::string::npos)
        << json;

    restart();
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"sh"});
    batch({exec_of(4242), tried(4243, "/x", {"c m d", "arg"}), end_of(4243)});
    EXPECT_EQ(run_sh({"-F", "-f", "-q"}), "4242 sh\n4243! 'c m d': No such file or directory\n");
}

} // namespace
