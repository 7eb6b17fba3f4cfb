// The connector's exec bell: its filter lets exec events through and holds
// back every other kind, read where the kernel writes the kind.
#include <cstring>
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/sources/netlink/exec_bell.h"

namespace {

// One netlink message holding one connector message with an event of kind
// what for pid, as the kernel sends it.
std::vector<char> message(enum proc_event::what what, int pid)
{
    proc_event ev = {};
    ev.what = what;
    ev.event_data.exec.process_pid = pid;
    ev.event_data.exec.process_tgid = pid;
    size_t payload = sizeof(cn_msg) + sizeof ev;
    std::vector<char> m(NLMSG_SPACE(payload), 0);
    auto *nl = reinterpret_cast<nlmsghdr *>(m.data());
    nl->nlmsg_len = static_cast<__u32>(NLMSG_LENGTH(payload));
    nl->nlmsg_type = NLMSG_DONE;
    cn_msg cn = {};
    cn.id = {CN_IDX_PROC, CN_VAL_PROC};
    cn.len = sizeof ev;
    memcpy(NLMSG_DATA(nl), &cn, sizeof cn);
    memcpy(static_cast<char *>(NLMSG_DATA(nl)) + sizeof cn, &ev, sizeof ev);
    return m;
}

// A filter runs on a local datagram socket as on the connector's: what a
// sender's messages become at the filtered end, by pid.
TEST(exec_bell_test, only_exec_events_ring)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_TRUE(linux_layer::keep_only_exec_events(fds[0])) << strerror(errno);
    const struct {
        enum proc_event::what what;
        int pid;
    } sent[] = {
        {proc_event::PROC_EVENT_NONE, 1}, {proc_event::PROC_EVENT_FORK, 2},
        {proc_event::PROC_EVENT_EXEC, 3}, {proc_event::PROC_EVENT_UID, 4},
        {proc_event::PROC_EVENT_COMM, 5}, {proc_event::PROC_EVENT_EXIT, 6},
        {proc_event::PROC_EVENT_EXEC, 7},
    };
    for (const auto &s : sent) {
        std::vector<char> m = message(s.what, s.pid);
        ASSERT_EQ(send(fds[1], m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    }
    std::vector<int> rung;
    alignas(nlmsghdr) char buf[512];
    ssize_t n;
    while ((n = recv(fds[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        ASSERT_EQ(static_cast<size_t>(n), message(proc_event::PROC_EVENT_EXEC, 0).size())
            << "a ring is the whole message";
        proc_event ev;
        memcpy(&ev, buf + NLMSG_HDRLEN + sizeof(cn_msg), sizeof ev);
        rung.push_back(ev.event_data.exec.process_pid);
    }
    EXPECT_EQ(rung, (std::vector<int>{3, 7}));
    close(fds[0]);
    close(fds[1]);
}

} // namespace
