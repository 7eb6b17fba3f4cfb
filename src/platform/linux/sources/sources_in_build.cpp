// The event sources this build has, and what watching the whole system with
// them takes.
#include <cerrno>
#include <iterator>
#include <string>

#include "platform/linux/sources/source_registry.h"
#include "platform/platform.h"
#include "platform/posix/message.h"

namespace {

// Whether the kernel programs were built, from the build (cmake/linux.cmake).
constexpr bool KERNEL_PROGRAMS_BUILT = FORKLOG_KERNEL_PROGRAMS_BUILT;

bool in_build(const linux_layer::source_traits &source)
{
    return KERNEL_PROGRAMS_BUILT || !source.kernel_programs;
}

} // namespace

namespace os {

const char *event_sources()
{
    static const std::string names = [] {
        std::string joined;
        for (const linux_layer::source_traits &source : linux_layer::SOURCE_LIST)
            if (in_build(source))
                joined += (joined.empty() ? "" : ", ") + std::string(source.name);
        return joined;
    }();
    return names.c_str();
}

void explain_kqueue_failure(bool whole_system, int error)
{
    // Without the privilege every source fails alike, with no word of its
    // own; the user needs to hear what would do.
    if (!whole_system || (error != EPERM && error != EACCES))
        return;
    posix_layer::message(
        "watching the whole system needs root, or %sCAP_NET_ADMIN for the "
        "netlink connector; a command (forklog CMD...) or a process of your "
        "own (-p PID) is traced without them",
        KERNEL_PROGRAMS_BUILT ? "CAP_BPF and CAP_PERFMON for the kernel programs, or " : "");
}

} // namespace os
