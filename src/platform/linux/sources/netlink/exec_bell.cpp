// A socket filter that keeps the connector's exec events.
#include "platform/linux/sources/netlink/exec_bell.h"

#include <arpa/inet.h>
#include <cstddef>
#include <iterator>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/socket.h>

namespace linux_layer {

bool keep_only_exec_events(int fd)
{
    // The event's kind follows the netlink and connector headers. A filter
    // reads words in network order; the kernel writes the kind in its own.
    constexpr unsigned WHAT =
        NLMSG_HDRLEN + sizeof(struct cn_msg) + offsetof(struct proc_event, what);
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, WHAT),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(code)), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

} // namespace linux_layer
