// How a write that failed on a thread of its own (the output's writer, the
// journal's sender) wakes the event queue: a descriptor in the queue's wait
// turns readable, and the first failure's errno waits to be taken.
#pragma once

namespace linux_layer {

// The bell's descriptor, made on the first call; -1 with errno when none
// can be made.
int failure_bell();

// From any thread: keeps e, unless an earlier failure was kept, and rings.
void ring_failure_bell(int e);

// On the queue's thread, once the bell's descriptor is readable: the errno
// kept, then 0 from then on.
int take_failure();

} // namespace linux_layer
