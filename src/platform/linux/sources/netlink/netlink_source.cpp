// Subscribing to the connector and reading its socket.
#include "platform/linux/sources/netlink/netlink_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/failed_execs.h"
#include "platform/linux/sources/netlink/exec_bell.h"
#include "platform/linux/sources/netlink/netlink_events.h"
#include "platform/linux/pid_namespace.h"
#include "platform/linux/unique_fd.h"
#include "platform/posix/message.h"

namespace linux_layer {

namespace {

// A stalled reader with a large buffer loses nothing in a storm of tens of
// thousands of execs; the default buffer loses thousands.
constexpr int RECEIVE_BUFFER = 32 << 20;
constexpr int BATCH = 64;
constexpr size_t MESSAGE_SIZE = 512;
constexpr int ACK_WAIT_MS = 2000;
// How often the events are read while they come: the forks and ends between
// two execs wait at most this long.
constexpr int POLL_MS = 10;
// How many drains in a row look again at once for an exec whose bell rang.
constexpr int CATCH_UP_LOOKS = 100;

bool subscribe(int fd)
{
    constexpr size_t size = NLMSG_LENGTH(sizeof(struct cn_msg) + sizeof(enum proc_cn_mcast_op));
    alignas(struct nlmsghdr) char request[NLMSG_SPACE(size)] = {};
    auto *nl = reinterpret_cast<struct nlmsghdr *>(request);
    nl->nlmsg_len = size;
    nl->nlmsg_type = NLMSG_DONE;
    nl->nlmsg_pid = static_cast<__u32>(getpid());
    auto *cn = static_cast<struct cn_msg *>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof(enum proc_cn_mcast_op);
    enum proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    memcpy(cn->data, &op, sizeof op);
    return send(fd, request, size, 0) == static_cast<ssize_t>(size);
}

// Waits for the kernel's answer to the subscription; false with its errno.
bool await_ack(int fd)
{
    alignas(struct nlmsghdr) char buf[MESSAGE_SIZE];
    for (int tries = 0; tries < 1000; tries++) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, ACK_WAIT_MS);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready == -1) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == -1) {
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            return false;
        }
        auto *nl = reinterpret_cast<struct nlmsghdr *>(buf);
        if (!NLMSG_OK(nl, static_cast<size_t>(n)))
            continue;
        struct proc_event ev = {};
        auto *cn = static_cast<struct cn_msg *>(NLMSG_DATA(nl));
        memcpy(&ev, cn->data, std::min<size_t>(cn->len, sizeof ev));
        if (ev.what != proc_event::PROC_EVENT_NONE)
            continue;
        if (ev.event_data.ack.err != 0) {
            int e = static_cast<int>(ev.event_data.ack.err);
            errno = e < 0 ? -e : e;
            return false;
        }
        return true;
    }
    errno = ETIMEDOUT;
    return false;
}

// Reads two sockets on the process events: the events themselves, and the
// exec bell (exec_bell.h). While events that become notes come, only the
// bell wakes the reader, and the events between two execs are polled; a
// reader with nothing to do sleeps until any event. The events socket is
// bound last, so the kernel hands each event to it before the bell rings;
// should the bell still be first, the reader looks again at once.
class netlink_source final : public event_source, public polled_source {
public:
    netlink_source(unique_fd events, unique_fd bell, unique_fd waiter)
        : events_fd_(std::move(events)), bell_fd_(std::move(bell)), waiter_(std::move(waiter))
    {
    }

    int descriptor() const override { return waiter_.get(); }
    polled_source *polled() override { return this; }
    bool more_ready() const override { return owed_ > 0; }

    int drain(event_sink &sink) override
    {
        // A look that no sleep came before is a poll: the reader is busy
        // with notes, and only the bell wakes it until it sleeps again.
        if (!woke_)
            listen_to_events(false);
        woke_ = false;
        int rung = receive(bell_fd_.get(), nullptr);
        uint64_t before = events_.execs();
        int got = receive(events_fd_.get(), &sink);
        int heard = static_cast<int>(events_.execs() - before);
        owed_ += rung - heard;
        // An exec the events socket lost leaves a ring unanswered; a bell
        // that lost rings leaves execs that none announced.
        if (owed_ > 0 && ++looks_ > CATCH_UP_LOOKS)
            owed_ = 0;
        if (owed_ <= 0)
            looks_ = 0;
        if (owed_ < 0 && rung == 0 && got == 0)
            owed_ = 0;
        return got;
    }

    int poll_interval_ms() const override { return POLL_MS; }

    // Asleep, every event wakes the reader; one already waiting does at once.
    bool sleep(event_sink &) override
    {
        listen_to_events(true);
        return true;
    }

    // The events go on waking the reader until it polls: the events of
    // processes not watched, which make no note, cost no change of the wait.
    void awake() override { woke_ = true; }

private:
    void listen_to_events(bool on)
    {
        if (on == listening_)
            return;
        struct epoll_event ev = {};
        ev.events = on ? uint32_t{EPOLLIN} : 0;
        ev.data.fd = events_fd_.get();
        // Failing (short of memory), the events wait for the next exec's bell.
        if (epoll_ctl(waiter_.get(), EPOLL_CTL_MOD, events_fd_.get(), &ev) == 0)
            listening_ = on;
    }

    // Reads what fd holds, handing it to sink, or with no sink only counting
    // the messages; how many.
    int receive(int fd, event_sink *sink)
    {
        int total = 0;
        for (;;) {
            for (int i = 0; i < BATCH; i++) {
                iov_[i] = {buffers_[i], MESSAGE_SIZE};
                msgs_[i] = {};
                msgs_[i].msg_hdr.msg_iov = &iov_[i];
                msgs_[i].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(fd, msgs_, BATCH, MSG_DONTWAIT, nullptr);
            if (got == -1) {
                if (errno == EINTR)
                    continue;
                if (errno == ENOBUFS) {
                    // The kernel dropped messages; how many is unknown. The
                    // bell's are only rings.
                    if (sink)
                        sink->on_lost(0);
                    continue;
                }
                return total;
            }
            if (sink)
                for (int i = 0; i < got; i++)
                    events_.take(buffers_[i], msgs_[i].msg_len, *sink);
            total += got;
            if (got < BATCH)
                return total;
        }
    }

    unique_fd events_fd_;
    unique_fd bell_fd_;
    unique_fd waiter_; // epoll on the bell, and on the events while asleep
    netlink_events events_;
    int64_t owed_ = 0;       // rings for execs not yet read from the events socket
    int looks_ = 0;          // drains in a row that found rings owed
    bool listening_ = false; // every event wakes the reader, not only execs
    bool woke_ = false;      // the reader has just woken from a sleep
    alignas(struct nlmsghdr) char buffers_[BATCH][MESSAGE_SIZE];
    struct iovec iov_[BATCH];
    struct mmsghdr msgs_[BATCH];
};

bool bind_to_process_events(int fd)
{
    struct sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    return bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
}

bool add_to(int epoll_fd, int fd, uint32_t events)
{
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

std::unique_ptr<event_source> open_netlink_source()
{
    // The kernel sends its process events to the initial pid namespace only.
    if (!in_initial_pid_namespace()) {
        errno = EOPNOTSUPP;
        return nullptr;
    }
    // The bell is filtered before it is bound, so that no other event
    // waits in it, and bound first, so that it rings after the events
    // socket has each event.
    unique_fd bell(
        socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
    if (!bell || !keep_only_exec_events(bell.get()) || !bind_to_process_events(bell.get()))
        return nullptr;
    unique_fd events(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
    if (!events)
        return nullptr;
    int fd = events.get();
    int size = RECEIVE_BUFFER;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == -1)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!bind_to_process_events(fd) || !subscribe(fd) || !await_ack(fd))
        return nullptr;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == -1)
        return nullptr;
    // The connector tells of execs that succeeded only.
    if (failed_execs_wanted())
        posix_layer::message("warning: the netlink connector cannot see failed execs, so -F "
                             "writes no line for them; run as root where the kernel programs "
                             "load");
    unique_fd waiter(epoll_create1(EPOLL_CLOEXEC));
    if (!waiter || !add_to(waiter.get(), bell.get(), EPOLLIN) || !add_to(waiter.get(), fd, 0))
        return nullptr;
    // Rings from before the events socket was bound answer no event in it.
    char ring[MESSAGE_SIZE];
    while (recv(bell.get(), ring, sizeof ring, MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
    }
    return std::make_unique<netlink_source>(std::move(events), std::move(bell), std::move(waiter));
}

} // namespace linux_layer
