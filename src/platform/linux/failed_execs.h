// Whether the run asked for failed exec calls: said before the event source
// opens, since the sources that can see them set that up as they open (the
// kernel programs load their programs for the exec call, the tracer filters
// the calls of the command it starts).
#pragma once

namespace linux_layer {

void want_failed_execs();
bool failed_execs_wanted();

} // namespace linux_layer
