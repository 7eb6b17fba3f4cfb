// The event queue over a polled source (the kernel programs, the connector):
// records that make no note (other processes' events, which the connector
// hears too) let the reader sleep; records that make notes keep it polling.
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/linux/clocks.h"
#include "platform/linux/event_queue.h"
#include "proc_tree.h"

namespace {

using namespace linux_layer;

constexpr int ROOT = 100;

// Plays one queued step per drain; its descriptor is readable while steps
// wait. Counts the times the reader went to sleep.
class polled_script final : public event_source, public polled_source {
public:
    polled_script() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}
    ~polled_script() override { close(fd_); }

    void then(std::function<void(event_sink &)> step)
    {
        steps_.push_back(std::move(step));
        uint64_t one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    int descriptor() const override { return fd_; }
    polled_source *polled() override { return this; }
    int drain(event_sink &sink) override
    {
        uint64_t count;
        if (steps_.empty() || read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return 0;
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step(sink);
        return 1;
    }
    int poll_interval_ms() const override { return 1; }
    bool sleep(event_sink &) override
    {
        sleeps++;
        return true;
    }
    void awake() override {}

    int sleeps = 0;

private:
    int fd_;
    std::deque<std::function<void(event_sink &)>> steps_;
};

TEST(event_queue_polling, records_that_make_no_note_let_the_reader_sleep)
{
    proc_tree tree;
    tree.add(1, 0);
    tree.add(ROOT, 1);
    procfs proc{tree.root()};
    std::unique_ptr<event_queue> queue;
    tracker notes{proc,
                  [&](int pid, uint32_t fflags) { return queue->source().watch(pid, fflags); }};
    auto made = std::make_unique<polled_script>();
    polled_script *source = made.get();
    queue = std::make_unique<event_queue>(std::move(made), notes);
    ASSERT_TRUE(queue->usable());
    notes.start();
    ASSERT_TRUE(notes.watch(ROOT, os::NOTE_EXEC | os::NOTE_EXIT | os::NOTE_TRACK));
    int64_t t = monotonic_ns();
    auto exec_of = [t](int pid, int64_t later) {
        return [pid, t, later](event_sink &sink) { sink.on_exec(pid, t + later, nullptr); };
    };

    // Another process's fork and exec, then the watched one's exec.
    source->then([t](event_sink &sink) { sink.on_fork(1, 500, t + 1); });
    source->then(exec_of(500, 2));
    source->then(exec_of(ROOT, 3));
    struct os::kevent ev[4];
    ASSERT_EQ(queue->wait(ev, 4), 1);
    EXPECT_EQ(ev[0].ident, static_cast<uintptr_t>(ROOT));
    EXPECT_EQ(source->sleeps, 2) << "after each of the two drains that made no note";

    // The watched process's notes keep the reader polling.
    source->then(exec_of(ROOT, 4));
    ASSERT_EQ(queue->wait(ev, 4), 1);
    EXPECT_EQ(source->sleeps, 2);
}

} // namespace
