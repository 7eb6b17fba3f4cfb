// The event sources, one row each: the name FORKLOG_SOURCE takes, what it
// can do, how it is opened and how its failure is told. Without
// FORKLOG_SOURCE they are tried in this order. The chooser, --version, the
// live tests and the benchmarks all take their sources from here.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/event_source.h"

namespace linux_layer {

struct source_traits {
    const char *name;     // as FORKLOG_SOURCE takes it
    const char *label;    // as the benchmarks show it
    bool whole_system;    // it can watch the whole system, not only a command or a process
    bool records_facts;   // the kernel hands it each exec's facts at the exec, so none is missed
    bool kernel_programs; // it is made of kernel programs, built where clang and libbpf are
    bool caps_areas;      // it records the first MiB of a larger argument area
    // The source, or null with errno and, where the failure needs telling
    // whatever source is used instead, *why.
    std::unique_ptr<event_source> (*open)(bool whole_system, const procfs &proc, std::string *why);
    // Says what a failure with errno e means, where the system's error text
    // would not; may be null.
    void (*explain)(int e, bool whole_system);
    const char *what;         // in "... could not be loaded"
    const char *used_instead; // in "...; using ..."
};

constexpr size_t SOURCE_COUNT = 3;
extern const source_traits SOURCE_LIST[SOURCE_COUNT];

} // namespace linux_layer
