// The kernel's event queue as the seam hands it out: changes and notes in
// the seam's shape. What the notes mean (creator links, a note that holds
// both an exec and an end, interrupts) is kernel_notes' to decide.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/freebsd/answers.h"
#include "platform/freebsd/interrupt_tally.h"
#include "platform/freebsd/kernel_notes.h"
#include "platform/freebsd/lineage.h"
#include "platform/platform.h"

namespace freebsd_layer {

class process_watch {
public:
    process_watch(lineage &links, interrupt_tally &interrupts);
    ~process_watch();

    // The queue's descriptor, or -1 with errno.
    int open();

    // Applies n changes in one call, with a receipt for each, into
    // outcomes; returns the errno the call reports (registration_error), 0
    // for none. A watch without exit notes refuses a process that has
    // ended, reaped or not.
    int apply(const struct os::kevent *changes, int n, std::vector<change_outcome> &outcomes);

    // Blocks until a note is ready, unless some are still to be handed
    // out; the number written to events, or -1.
    int wait(struct os::kevent *events, int nevents);

private:
    int kq_ = -1;
    kernel_notes notes_;
    interrupt_tally &interrupts_;
};

} // namespace freebsd_layer
