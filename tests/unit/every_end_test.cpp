// Every end with -x: the root, children that never exec, processes older
// than the run, unreadable execs, any number alive at once; ends timed as
// the kernel saw them; -p's existing descendants watched.
#include <algorithm>

#include "procdb/pid_db.h"
#include "run_fixture.h"

namespace {

using os::NOTE_CHILD;
using os::NOTE_EXEC;
using os::NOTE_EXIT;

class every_end_test : public run_test {
protected:
    static struct os::kevent exec_of(int pid) { return fake::proc_note(pid, NOTE_EXEC); }
    static struct os::kevent sigint() { return fake::signal_note(os::SIGNO_INT); }
    static struct os::kevent sigchld() { return fake::signal_note(os::SIGNO_CHLD); }
    static struct os::kevent child(int pid, int parent, os::timeval when)
    {
        struct os::kevent note = fake::proc_note(pid, NOTE_CHILD, parent);
        note.when = when;
        return note;
    }
    static struct os::kevent end(int pid, int status, os::timeval when)
    {
        struct os::kevent note = fake::proc_note(pid, NOTE_EXIT, status);
        note.when = when;
        return note;
    }
};

// The command's child that never execs is named by the command it inherited;
// with -t it gets no re-exec line when it does exec; every run time ends
// when the kernel saw the end, not when the note was read.
TEST_F(every_end_test, a_child_that_never_execs_ends_under_its_creators_name)
{
    fake::add(4242, 1, {"sh", "-c", "x"}).start = {100, 0};
    fake::add(4243, 4242, {"sh", "-c", "x"});
    fake::add(4244, 4242, {"/bin/true"}).start = {100, 200000};
    fake::k.clock = {109, 0}; // the notes are read late
    auto script = [&] {
        batch({exec_of(4242)});
        batch({child(4243, 4242, {100, 100000}), child(4244, 4242, {100, 200000})});
        batch({end(4243, 6 << 8, {100, 150000}), exec_of(4244)});
        batch({end(4244, 0, {100, 250000})});
        batch({sigchld()});
        fake::k.ended_children = {{4242, 0}};
    };
    script();
    EXPECT_EQ(run({"-x", "-t", "sh", "-c", "x"}), 0);
    EXPECT_EQ(lines(), "4242+ sh -c x\n"
                       "  4243- sh exited status=6 time=0.050s\n"
                       "  4244+ /bin/true\n"
                       "  4244- /bin/true exited status=0 time=0.050s\n"
                       "4242- sh exited status=0 time=9.000s\n");

    // Without -x, -t tells of the command's end alone.
    restart();
    fake::add(4242, 1, {"sh", "-c", "x"}).start = {100, 0};
    fake::add(4244, 4242, {"/bin/true"});
    fake::k.clock = {109, 0};
    script();
    EXPECT_EQ(run({"-t", "sh", "-c", "x"}), 0);
    EXPECT_EQ(lines(), "4242+ sh -c x\n"
                       "  4244+ /bin/true\n"
                       "4242- sh exited status=0 time=9.000s\n");
}

// A command that cannot be run, and an exec that cannot be read, still end
// with a line: the command under the word it was given, the unreadable
// exec under no name.
TEST_F(every_end_test, unrun_commands_and_unreadable_execs_still_end)
{
    fake::add(4242, 1, {"nosuchcmd"});
    fake::k.clock = {100, 0};
    batch({sigchld()});
    fake::k.ended_children = {{4242, 127 << 8}};
    EXPECT_EQ(run({"-x", "nosuchcmd"}), 127);
    EXPECT_EQ(lines(), "4242- nosuchcmd exited status=127 time=0.000s\n");

    restart();
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"/bin/false"}).fail_argv = true;
    batch({exec_of(4242)});
    batch({child(4243, 4242, {})});
    batch({exec_of(4243)});
    batch({end(4243, 1 << 8, {})});
    batch({sigint()});
    EXPECT_EQ(run({"-x", "sh"}), 0);
    EXPECT_EQ(lines(), "4242 sh\n\n  4243- '' exited status=1 time=0.000s\n");
}

// -p watches the descendants its root has, each where its generation puts
// it, and with -x every one of them and the root end with a line under
// the command it had when the run began.
TEST_F(every_end_test, a_process_scope_takes_in_the_tree_as_it_is)
{
    fake::add(50, 1, {"bash"}).start = {90, 0};
    fake::add(51, 50, {"make"}).start = {95, 0};
    fake::add(52, 51, {"cc"}).start = {96, 0};
    fake::add(53, 1, {"unrelated"});
    fake::add(54, 51, {"gone"}).stat = os::SZOMB;
    fake::k.clock = {100, 0};
    batch({exec_of(52)});
    batch({end(52, 0, {101, 0}), end(51, 2 << 8, {102, 0}), end(50, 0, {103, 0})});
    batch({sigint()});
    EXPECT_EQ(run({"-x", "-p", "50"}), 0);
    const std::string all = std::to_string(NOTE_EXIT | NOTE_EXEC | os::NOTE_TRACK);
    std::vector<std::string> watched;
    for (const struct os::kevent &w : fake::k.watches)
        if (w.filter == os::EVFILT_PROC)
            watched.push_back(std::to_string(w.ident) + ":" + std::to_string(w.fflags));
    EXPECT_EQ(watched, (std::vector<std::string>{"50:" + std::to_string(0x20000001), "50:" + all,
                                                 "51:" + all, "52:" + all}));
    EXPECT_EQ(lines(), "    52 cc\n"
                       "    52- cc exited status=0 time=5.000s\n"
                       "  51- make exited status=2 time=7.000s\n"
                       "50- bash exited status=0 time=13.000s\n");
}

// The whole system's processes at start-up end with lines too, and any
// number of processes alive at once each keep a slot: the table grows.
TEST_F(every_end_test, the_table_grows_for_every_process_alive_at_once)
{
    const int alive = PID_DB_SIZE + 100;
    fake::add(2, 0, {"kthreadd"});
    for (int pid = 100; pid < 100 + alive; pid++)
        fake::add(pid, 1, {"sleep"});
    for (int pid = 100; pid < 100 + alive; pid += 4)
        batch({end(pid, 0, {}), end(pid + 1, 0, {}), end(pid + 2, 0, {}), end(pid + 3, 0, {})});
    batch({sigint()});
    EXPECT_EQ(run({"-x", "-f"}), 0);
    EXPECT_EQ(messages, "");
    std::string out = lines();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), alive);
    EXPECT_NE(out.find(std::to_string(99 + alive) + "- sleep exited status=0"), std::string::npos);
}

} // namespace
