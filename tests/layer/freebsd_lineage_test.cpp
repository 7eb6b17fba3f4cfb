// Placing processes under the ones that made them on FreeBSD, where a
// creator that has been reaped can no longer be read: FreeBSD takes a
// reaped pid out of its pid hash, so kvm_getprocs(KERN_PROC_PID) fails with
// ESRCH for it while what it made lives on under init.
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "platform/freebsd/kernel_notes.h"
#include "platform/freebsd/lineage.h"

namespace {

using namespace freebsd_layer;
using os::EVFILT_PROC;
using os::NOTE_CHILD;
using os::NOTE_EXEC;
using os::NOTE_EXIT;
using os::NOTE_TRACK;

constexpr int INIT = 1;
constexpr int ROOT = 100;

kernel_note proc(int pid, uint32_t fflags, int64_t data = 0)
{
    return {static_cast<uintptr_t>(pid), EVFILT_PROC, 0x0020, fflags, data};
}

class lineage_test : public ::testing::Test {
protected:
    // The chain from pid up to ROOT as the depth walk finds it: each record
    // from the system while it has the process (its parent there given as
    // system[pid]), else from the links; empty where the walk is lost.
    std::vector<int> walk(int pid)
    {
        std::vector<int> chain = {pid};
        while (pid != ROOT && chain.size() < 10) {
            auto live = system.find(pid);
            int parent;
            if (live != system.end()) {
                links.read(pid, live->second);
                parent = links.parent(pid, live->second);
            } else if (!links.gone(pid, &parent)) {
                return {};
            }
            if (parent == 0)
                return {};
            chain.push_back(pid = parent);
        }
        return chain;
    }

    // Takes the kernel's notes and hands them all out, as the event loop
    // reads them, the batch before counted as done.
    void deliver(const std::vector<kernel_note> &got)
    {
        notes.take(got.data(), static_cast<int>(got.size()));
        struct os::kevent events[4];
        while (notes.pending())
            notes.hand_out(events, 4);
    }

    // A later batch: the ends delivered before are done with.
    void next_batch()
    {
        struct os::kevent events[4];
        notes.hand_out(events, 4);
    }

    std::map<int, int> system = {{INIT, 0}, {ROOT, INIT}};
    lineage links;
    kernel_notes notes{links, {2}};
};

// ( cmd & ): the subshell makes cmd and ends at once, its parent reaps it,
// and cmd, now under init, execs.
TEST_F(lineage_test, what_a_reaped_subshell_made_stays_under_it)
{
    deliver({proc(101, NOTE_CHILD | NOTE_TRACK, ROOT), proc(102, NOTE_CHILD | NOTE_TRACK, 101),
             proc(101, NOTE_EXIT, 0)});
    next_batch();
    system[102] = INIT; // 101 reaped: the system no longer has it
    EXPECT_EQ(walk(102), (std::vector<int>{102, 101, ROOT}));
}

// The exec may be read before the exit of the subshell, which has been
// reaped all the same.
TEST_F(lineage_test, a_creator_reaped_before_its_exit_note_is_read_still_places)
{
    deliver({proc(101, NOTE_CHILD, ROOT), proc(102, NOTE_CHILD, 101), proc(102, NOTE_EXEC)});
    system[102] = INIT;
    EXPECT_EQ(walk(102), (std::vector<int>{102, 101, ROOT}));
}

// daemon(8), or any process that was there when the run began: its own
// place is the parent its record had.
TEST_F(lineage_test, a_reaped_creator_read_before_stays_where_it_was_read)
{
    system[150] = ROOT;
    EXPECT_EQ(walk(150), (std::vector<int>{150, ROOT}));
    deliver({proc(151, NOTE_CHILD, 150), proc(150, NOTE_EXIT, 0)});
    next_batch();
    system.erase(150);
    system[151] = INIT;
    EXPECT_EQ(walk(151), (std::vector<int>{151, 150, ROOT}));
}

// Two generations gone: a double fork's grandchild.
TEST_F(lineage_test, a_chain_of_reaped_creators_leads_back_to_the_root)
{
    deliver({proc(101, NOTE_CHILD, ROOT), proc(102, NOTE_CHILD, 101), proc(103, NOTE_CHILD, 102),
             proc(101, NOTE_EXIT), proc(102, NOTE_EXIT)});
    next_batch();
    system[103] = INIT;
    EXPECT_EQ(walk(103), (std::vector<int>{103, 102, 101, ROOT}));
}

// What a creator is kept for ends with the last process it places: the
// table must not grow with every process a long run sees.
TEST_F(lineage_test, ended_creators_are_forgotten_with_the_last_process_they_place)
{
    system[101] = ROOT;
    walk(101);
    deliver({proc(102, NOTE_CHILD, 101), proc(103, NOTE_CHILD, 102), proc(101, NOTE_EXIT),
             proc(102, NOTE_EXIT)});
    next_batch();
    int parent;
    EXPECT_TRUE(links.gone(101, &parent));
    deliver({proc(103, NOTE_EXIT)});
    next_batch();
    EXPECT_FALSE(links.gone(101, &parent));
    EXPECT_FALSE(links.gone(102, &parent));
    EXPECT_EQ(links.size(), 0u);
}

// The exit that is handed out in the same batch as an exec of a process it
// placed is still in use while that batch is reported.
TEST_F(lineage_test, an_end_is_forgotten_only_after_its_batch_is_reported)
{
    deliver({proc(101, NOTE_CHILD, ROOT), proc(102, NOTE_CHILD, 101)});
    notes.take(
        std::vector<kernel_note>{proc(102, NOTE_EXEC | NOTE_EXIT), proc(101, NOTE_EXIT)}.data(), 2);
    struct os::kevent events[4];
    ASSERT_EQ(notes.hand_out(events, 4), 3);
    system[102] = INIT; // a zombie now, under init
    EXPECT_EQ(walk(102), (std::vector<int>{102, 101, ROOT}));
    next_batch();
    int parent;
    EXPECT_FALSE(links.gone(101, &parent));
}

TEST_F(lineage_test, a_process_that_made_nothing_is_not_answered_once_gone)
{
    deliver({proc(101, NOTE_CHILD, ROOT)});
    int parent;
    EXPECT_FALSE(links.gone(101, &parent));
    EXPECT_TRUE(walk(101).empty());
}

// A pid handed out again starts afresh: the new process's creator counts.
TEST_F(lineage_test, a_reused_pid_takes_its_new_creator)
{
    deliver({proc(101, NOTE_CHILD, ROOT), proc(101, NOTE_EXIT)});
    next_batch();
    system[120] = ROOT;
    deliver({proc(101, NOTE_CHILD, 120)});
    system[101] = INIT;
    EXPECT_EQ(walk(101), (std::vector<int>{101, 120, ROOT}));
}

} // namespace
