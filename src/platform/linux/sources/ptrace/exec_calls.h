// The tracer's view of exec calls: a seccomp filter that stops the started
// command's exec calls (and no other call) for the tracer, and the reading of
// such a call's file and words from the stopped tracee.
#pragma once

#include <memory>

#include "platform/linux/exec_facts.h"

namespace linux_layer {

// Installs, in the calling process (the started command, before its exec),
// a filter that stops each of its exec calls, and its descendants', for its
// tracer. 0, or an errno where the system has none or refuses it.
int filter_exec_calls();

// The exec call tid is stopped at the start of (a seccomp stop): its file and
// words; null when the stop is of another call or cannot be read.
std::shared_ptr<failed_exec_facts> read_exec_call(int tid);

// The errno the call tid is stopped at the end of returned, or 0 when it
// succeeded or cannot be read.
int exec_call_error(int tid);

} // namespace linux_layer
