// The connector's exec bell: a second socket on the process events that
// keeps only the exec events, so that the reader wakes at once for an exec,
// whose arguments must be read before the program ends, and not for every
// fork and exit, which wait in the main socket until the next exec or poll.
#pragma once

namespace linux_layer {

// Lets only the connector's exec events into socket fd; false with errno.
bool keep_only_exec_events(int fd);

} // namespace linux_layer
