// The rows of the event sources' registry.
#include "platform/linux/sources/source_registry.h"

#include <cerrno>

#include "platform/linux/sources/ebpf/bpf_source.h"
#include "platform/linux/sources/netlink/netlink_source.h"
#include "platform/linux/sources/ptrace/ptrace_source.h"
#include "platform/posix/message.h"

namespace linux_layer {

namespace {

using posix_layer::message;

std::unique_ptr<event_source> open_bpf(bool, const procfs &, std::string *why)
{
    return open_bpf_source(why);
}

std::unique_ptr<event_source> open_netlink(bool, const procfs &, std::string *)
{
    return open_netlink_source();
}

std::unique_ptr<event_source> open_ptrace(bool whole_system, const procfs &proc, std::string *)
{
    return open_ptrace_source(whole_system, proc);
}

void explain_netlink(int e, bool)
{
    if (e == EOPNOTSUPP)
        message("the netlink connector cannot be used inside a pid namespace; "
                "the kernel programs (an eBPF build, run as root) are needed there");
}

void explain_ptrace(int, bool whole_system)
{
    if (whole_system)
        message("the ptrace source follows a command or a process (-p), not the whole system");
}

} // namespace

// The kernel programs record each exec's facts at the exec; the connector
// only says that an exec happened, and its facts are read from /proc then;
// the tracer needs no privilege but stops each traced process at its forks
// and execs.
const source_traits SOURCE_LIST[SOURCE_COUNT] = {
    {"ebpf", "eBPF", true, true, true, true, open_bpf, nullptr, "the kernel programs",
     "the kernel programs"},
    {"netlink", "netlink", true, false, false, false, open_netlink, explain_netlink,
     "the netlink connector", "the netlink connector, which may miss programs that end at once"},
    {"ptrace", "ptrace", false, true, false, false, open_ptrace, explain_ptrace,
     "the ptrace tracer",
     "the ptrace tracer, which stops each traced process at its forks and execs"},
};

} // namespace linux_layer
