// What the kernel's notes become for the logic: a note whose exec has not
// been read when the process ends carries both bits, and is handed on as
// an exec note, then an exit note; child notes give creator links; the
// interrupts handed on are counted. Plain values only.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/freebsd/lineage.h"
#include "platform/platform.h"

namespace freebsd_layer {

// The kernel's bits that the seam does not name.
constexpr uint32_t KERNEL_NOTE_TRACKERR = 0x00000002; // a child could not be watched
constexpr uint16_t KERNEL_EV_ERROR = 0x4000;
constexpr uint16_t KERNEL_EV_RECEIPT = 0x0040;

// One note as the kernel gave it.
struct kernel_note {
    uintptr_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    int64_t data;
};

class kernel_notes {
public:
    // interrupts are the numbers of the signals that end a run (SIGINT,
    // SIGTERM, SIGQUIT), whose notes are counted.
    kernel_notes(lineage &links, std::vector<int> interrupts)
        : links_(links), interrupts_signals_(std::move(interrupts))
    {
    }

    // Takes the notes of one read of the kernel's queue.
    void take(const kernel_note *notes, int n);
    bool pending() const { return !waiting_.empty(); }
    // Hands out up to nevents notes, oldest first. The ends handed out in
    // the batch before are forgotten first: their reports are done.
    int hand_out(struct os::kevent *events, int nevents);

    // Interrupts handed on so far, each note counting as many as it stands for.
    uint64_t interrupts_handed_out() const { return interrupts_; }
    // Children the kernel could not watch, and the first process that had one.
    uint64_t untracked() const { return untracked_; }
    int first_untracked_parent() const { return first_untracked_parent_; }

private:
    void queue(const kernel_note &k, uint32_t fflags, int64_t data);
    bool is_interrupt(int signo) const;

    lineage &links_;
    std::vector<int> interrupts_signals_;
    std::deque<struct os::kevent> waiting_;
    std::deque<int> ends_handed_out_;
    uint64_t interrupts_ = 0;
    uint64_t untracked_ = 0;
    int first_untracked_parent_ = 0;
};

} // namespace freebsd_layer
