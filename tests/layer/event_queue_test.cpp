// The event queue over a scripted source and a fixture /proc: the batch
// rule, the order of signals after process events, a failed write, and a
// source that reaps the tool's children. No root needed.
#include <csignal>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/linux/clocks.h"
#include "platform/linux/event_queue.h"
#include "platform/linux/failure_bell.h"
#include "proc_tree.h"

namespace {

using namespace linux_layer;

constexpr uint32_t ALL = os::NOTE_EXIT | os::NOTE_EXEC | os::NOTE_TRACK;
constexpr int ROOT = 100;
constexpr int CHILD = 101;

// A source that plays what the test queues: each step is handed to the sink
// at the next drain, and its descriptor is readable while steps wait.
class scripted_source : public event_source {
public:
    scripted_source() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~scripted_source() override { close(fd_); }

    void then(std::function<void(event_sink &)> step)
    {
        steps_.push_back(std::move(step));
        uint64_t one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    int descriptor() const override { return fd_; }
    int drain(event_sink &sink) override
    {
        uint64_t count;
        if (read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return 0;
        int played = 0;
        for (; !steps_.empty(); played++) {
            steps_.front()(sink);
            steps_.pop_front();
        }
        drains++;
        return played;
    }
    bool watch(int pid, uint32_t fflags) override
    {
        watched.push_back({pid, fflags});
        return true;
    }

    int drains = 0;
    std::vector<std::pair<int, uint32_t>> watched;

private:
    int fd_;
    std::deque<std::function<void(event_sink &)>> steps_;
};

// A tracer's kind of source: it reaps the tool's children itself.
class reaping_source final : public scripted_source, public child_reaper {
public:
    child_reaper *reaper() override { return this; }
    int reap(int, int *, bool) override { return 0; }
    bool child_changed() override { return std::exchange(changed, false); }
    bool changed = false;
};

std::shared_ptr<exec_facts> facts_for(int pid, const std::string &word)
{
    auto f = std::make_shared<exec_facts>();
    f->record.ki_pid = pid;
    f->record.ki_ppid = ROOT;
    f->argv_ok = true;
    f->argv_bytes.assign(word.begin(), word.end());
    f->final = true;
    return f;
}

class event_queue_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.add(1, 0);
        tree.add(ROOT, 1);
    }

    void TearDown() override
    {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    }

    // The queue over source, with ROOT watched.
    void open(std::unique_ptr<scripted_source> made)
    {
        source = made.get();
        queue = std::make_unique<event_queue>(std::move(made), notes);
        ASSERT_TRUE(queue->usable());
        notes.start();
        ASSERT_TRUE(notes.watch(ROOT, ALL));
        t = monotonic_ns();
    }

    // One wait's notes as "filter:pid:fflags", and the words of the facts
    // each process's note came with.
    std::vector<std::string> wait()
    {
        struct os::kevent ev[16];
        int n = queue->wait(ev, 16);
        std::vector<std::string> out;
        for (int i = 0; i < n; i++) {
            std::string s = std::to_string(ev[i].filter) + ":" + std::to_string(ev[i].ident) + ":" +
                            std::to_string(ev[i].fflags);
            if (ev[i].filter == os::EVFILT_PROC) {
                const exec_facts *f = notes.batch_facts(static_cast<int>(ev[i].ident));
                if (f)
                    s += " " + std::string(f->argv_bytes.begin(), f->argv_bytes.end());
            }
            out.push_back(s);
        }
        return out;
    }

    static std::string exec(int pid, const std::string &word)
    {
        return "-5:" + std::to_string(pid) + ":" + std::to_string(os::NOTE_EXEC) + " " + word;
    }

    proc_tree tree;
    procfs proc{tree.root()};
    tracker notes{proc,
                  [this](int pid, uint32_t fflags) { return queue->source().watch(pid, fflags); }};
    std::unique_ptr<event_queue> queue;
    scripted_source *source = nullptr;
    int64_t t = 0;
};

// The batch rule: at most one note per process in a wait, and while a batch
// is reported each process's queries are answered from its own note's facts.
TEST_F(event_queue_test, a_wait_hands_out_one_note_per_process_each_with_its_own_facts)
{
    open(std::make_unique<scripted_source>());
    EXPECT_EQ(source->watched, (std::vector<std::pair<int, uint32_t>>{{ROOT, ALL}}))
        << "the source hears of each watch";
    source->then([this](event_sink &sink) {
        sink.on_fork(ROOT, CHILD, t + 1);
        sink.on_exec(CHILD, t + 2, facts_for(CHILD, "first"));
        sink.on_exec(ROOT, t + 3, facts_for(ROOT, "root"));
        sink.on_exec(CHILD, t + 4, facts_for(CHILD, "second"));
    });
    const std::string child_created =
        "-5:" + std::to_string(CHILD) + ":" + std::to_string(os::NOTE_CHILD);
    EXPECT_EQ(wait(), (std::vector<std::string>{child_created}));
    EXPECT_EQ(wait(), (std::vector<std::string>{exec(CHILD, "first"), exec(ROOT, "root")}));
    EXPECT_EQ(wait(), (std::vector<std::string>{exec(CHILD, "second")}));
    EXPECT_EQ(notes.batch_facts(ROOT), nullptr) << "the batch before is done with";
    EXPECT_EQ(source->drains, 1) << "notes pending are handed out without another drain";
}

// Signals read with process events are noted after them: a command's last
// exec comes before the signal that says it ended.
TEST_F(event_queue_test, a_signal_is_noted_after_the_process_events_that_came_with_it)
{
    open(std::make_unique<scripted_source>());
    ASSERT_TRUE(queue->watch_signal(SIGUSR1));
    raise(SIGUSR1); // blocked now, so it waits on the signal descriptor
    source->then([this](event_sink &sink) { sink.on_exec(ROOT, t + 1, facts_for(ROOT, "last")); });
    const std::string usr1 = "-6:" + std::to_string(SIGUSR1) + ":0";
    EXPECT_EQ(wait(), (std::vector<std::string>{exec(ROOT, "last"), usr1}));
}

// A write that failed on another thread ends the run at once: its note comes
// before any other.
TEST_F(event_queue_test, a_failed_write_is_the_first_note)
{
    open(std::make_unique<scripted_source>());
    source->then([this](event_sink &sink) { sink.on_exec(ROOT, t + 1, facts_for(ROOT, "x")); });
    ring_failure_bell(EPIPE);
    struct os::kevent ev[4];
    ASSERT_EQ(queue->wait(ev, 4), 1);
    EXPECT_EQ(ev[0].filter, os::EVFILT_OUTPUT);
    EXPECT_EQ(ev[0].data, EPIPE);
    EXPECT_EQ(wait(), (std::vector<std::string>{exec(ROOT, "x")}));
}

// A source that reaps the tool's children is found as one, and SIGCHLD is
// then had from it rather than from the signal descriptor.
TEST_F(event_queue_test, a_reaping_source_tells_of_the_tools_children)
{
    auto made = std::make_unique<reaping_source>();
    reaping_source *reaper = made.get();
    open(std::move(made));
    EXPECT_EQ(queue->reaper(), reaper);
    ASSERT_TRUE(queue->watch_signal(SIGCHLD));
    reaper->changed = true;
    source->then([](event_sink &) {});
    const std::string chld = "-6:" + std::to_string(SIGCHLD) + ":0";
    EXPECT_EQ(wait(), (std::vector<std::string>{chld}));
}

} // namespace
