// The FreeBSD layer's reading of the kernel's notes, on notes recorded as
// FreeBSD's kqueue gives them: one knote per process gathers every event
// until it is read (EV_CLEAR), a child note carries its creator in data, an
// exit note the wait status, a signal note how many signals it stands for.
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "platform/freebsd/interrupt_tally.h"
#include "platform/freebsd/kernel_notes.h"

namespace {

using namespace freebsd_layer;
using os::EVFILT_PROC;
using os::EVFILT_SIGNAL;
using os::NOTE_CHILD;
using os::NOTE_EXEC;
using os::NOTE_EXIT;
using os::NOTE_TRACK;

constexpr int INTERRUPT = 2; // SIGINT, on FreeBSD as here

kernel_note proc(int pid, uint32_t fflags, int64_t data = 0)
{
    return {static_cast<uintptr_t>(pid), EVFILT_PROC, 0x0020, fflags, data};
}

kernel_note signal_note(int signo, int64_t count)
{
    return {static_cast<uintptr_t>(signo), EVFILT_SIGNAL, 0x0020, 0, count};
}

// The second queue's answer: n more SIGINTs since it was last read.
std::function<uint64_t()> counted(uint64_t n)
{
    return [n] { return n; };
}

struct handed {
    int pid;
    int16_t filter;
    uint32_t fflags;
    int64_t data;
    bool operator==(const handed &) const = default;
};

std::ostream &operator<<(std::ostream &out, const handed &h)
{
    return out << "{" << h.pid << ", " << h.filter << ", 0x" << std::hex << h.fflags << std::dec
               << ", " << h.data << "}";
}

class kernel_notes_test : public ::testing::Test {
protected:
    // Every note handed out, nevents at a time.
    std::vector<handed> hand_out_all(int nevents)
    {
        std::vector<handed> out;
        struct os::kevent events[8];
        while (notes.pending()) {
            int n = notes.hand_out(events, nevents);
            EXPECT_GT(n, 0);
            EXPECT_LE(n, nevents);
            for (int i = 0; i < n; i++)
                out.push_back({static_cast<int>(events[i].ident), events[i].filter,
                               events[i].fflags, events[i].data});
        }
        return out;
    }

    lineage links;
    kernel_notes notes{links, {INTERRUPT}};
};

// A short program's exec is read only after it has ended: the one note holds
// both bits, and the exec line must not be lost to the exit report.
TEST_F(kernel_notes_test, a_note_with_an_exec_and_an_end_is_handed_on_as_both_in_order)
{
    const int status = 3 << 8;
    std::vector<kernel_note> got = {
        proc(201, NOTE_EXEC | NOTE_EXIT | NOTE_TRACK, status),
        proc(202, NOTE_EXEC),
        proc(203, NOTE_EXIT, 0),
    };
    notes.take(got.data(), static_cast<int>(got.size()));
    std::vector<handed> expected = {
        {201, EVFILT_PROC, NOTE_EXEC | NOTE_TRACK, 0},
        {201, EVFILT_PROC, NOTE_EXIT | NOTE_TRACK, status},
        {202, EVFILT_PROC, NOTE_EXEC, 0},
        {203, EVFILT_PROC, NOTE_EXIT, 0},
    };
    EXPECT_EQ(hand_out_all(4), expected);
}

// Split notes can outnumber the events the loop asks for: the rest wait
// for its next call, which must not block on the kernel meanwhile.
TEST_F(kernel_notes_test, notes_beyond_the_batch_wait_for_the_next_call)
{
    std::vector<kernel_note> got;
    for (int pid = 301; pid <= 304; pid++)
        got.push_back(proc(pid, NOTE_EXEC | NOTE_EXIT, 0));
    notes.take(got.data(), 4);
    struct os::kevent events[4];
    EXPECT_EQ(notes.hand_out(events, 4), 4);
    EXPECT_TRUE(notes.pending());
    EXPECT_EQ(static_cast<int>(events[3].ident), 302);
    EXPECT_EQ(events[3].fflags, NOTE_EXIT);
    std::vector<handed> rest = hand_out_all(1);
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[0], (handed{303, EVFILT_PROC, NOTE_EXEC, 0}));
    EXPECT_EQ(rest[3], (handed{304, EVFILT_PROC, NOTE_EXIT, 0}));
}

// A child note's data is its creator; no other note's data but an exit's
// reaches the logic, and an ended child's data is its status, not a pid.
TEST_F(kernel_notes_test, child_notes_carry_their_creators_and_exit_notes_their_status)
{
    std::vector<kernel_note> got = {
        proc(401, NOTE_CHILD | NOTE_TRACK, 400),
        proc(402, NOTE_CHILD | NOTE_EXEC, 401),
        proc(403, NOTE_CHILD | NOTE_EXEC | NOTE_EXIT, 9),
    };
    notes.take(got.data(), 3);
    EXPECT_EQ(links.parent(401, 1), 400);
    EXPECT_EQ(links.parent(402, 1), 401);
    EXPECT_EQ(links.parent(403, 400), 400) << "an exit status taken for a creator";
    std::vector<handed> expected = {
        {401, EVFILT_PROC, NOTE_CHILD | NOTE_TRACK, 400},
        {402, EVFILT_PROC, NOTE_CHILD | NOTE_EXEC, 401},
        {403, EVFILT_PROC, NOTE_CHILD | NOTE_EXEC, 0},
        {403, EVFILT_PROC, NOTE_EXIT, 9},
    };
    EXPECT_EQ(hand_out_all(4), expected);
}

TEST_F(kernel_notes_test, a_child_the_kernel_could_not_watch_is_counted_once_per_parent_note)
{
    std::vector<kernel_note> got = {proc(501, NOTE_EXEC), proc(502, KERNEL_NOTE_TRACKERR),
                                    proc(503, KERNEL_NOTE_TRACKERR)};
    notes.take(got.data(), 3);
    EXPECT_EQ(notes.untracked(), 2u);
    EXPECT_EQ(notes.first_untracked_parent(), 502);
}

// The SIGINT that ends the loop reaches both queues; the output's drain
// that follows must not take it for a second one.
TEST_F(kernel_notes_test, the_interrupt_that_ended_the_loop_is_no_news_to_the_output)
{
    interrupt_tally tally;
    std::vector<kernel_note> got = {proc(601, NOTE_EXEC), signal_note(INTERRUPT, 1)};
    notes.take(got.data(), 2);
    hand_out_all(4);
    tally.handed_out(notes.interrupts_handed_out());
    EXPECT_FALSE(tally.interrupted(counted(1))) << "the drain would stop at once";
    EXPECT_FALSE(tally.interrupted(counted(0)));
    EXPECT_TRUE(tally.interrupted(counted(1))) << "a second SIGINT during the drain";
}

TEST_F(kernel_notes_test, an_interrupt_the_loop_has_not_been_handed_stops_a_blocked_writer)
{
    interrupt_tally tally;
    // The writer asks first, while the loop still waits on the output.
    EXPECT_TRUE(tally.interrupted(counted(1)));
    std::vector<kernel_note> got = {signal_note(INTERRUPT, 1), signal_note(20, 1)};
    notes.take(got.data(), 2);
    hand_out_all(4);
    tally.handed_out(notes.interrupts_handed_out());
    EXPECT_EQ(notes.interrupts_handed_out(), 1u) << "SIGCHLD counted as an interrupt";
    EXPECT_FALSE(tally.interrupted(counted(0)));
}

// The loop's queue watched SIGINT before the output's did: a SIGINT sent
// in between is the loop's alone, and must not hide the next one.
TEST_F(kernel_notes_test, an_interrupt_before_the_second_queue_watched_hides_no_later_one)
{
    interrupt_tally tally;
    tally.handed_out(1);
    EXPECT_FALSE(tally.interrupted(counted(0)));
    EXPECT_TRUE(tally.interrupted(counted(1)));
}

TEST_F(kernel_notes_test, a_signal_note_counts_every_signal_it_stands_for)
{
    std::vector<kernel_note> got = {signal_note(INTERRUPT, 3)};
    notes.take(got.data(), 1);
    hand_out_all(4);
    EXPECT_EQ(notes.interrupts_handed_out(), 3u);
}

} // namespace
