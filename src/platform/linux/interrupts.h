// Whether a signal that may end the run waits to be read, for a thread that
// waits on an output's behalf and must not hold the end of the run up.
#pragma once

namespace linux_layer {

// SIGINT, SIGTERM, SIGQUIT or SIGHUP is pending: the event queue blocks the
// signals it watches, so they wait there until the loop reads them.
bool interrupt_pending();

} // namespace linux_layer
