// The connector's messages turned into events: threads told from
// processes, acknowledgements passed over, gaps counted as losses.
#include <cstring>
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <vector>

#include "platform/linux/sources/netlink/netlink_events.h"
#include "recording_sink.h"

namespace {

using namespace linux_layer;

// One netlink message holding one connector message with ev.
std::vector<char> message(const proc_event &ev, unsigned seq)
{
    // The buffer is rounded up by NLMSG_SPACE and zero-filled, so any alignment padding is zero.
    // nlmsg_len, from NLMSG_LENGTH, counts only the netlink header, the cn_msg and the event.
    size_t payload = sizeof(cn_msg) + sizeof ev;
    std::vector<char> m(NLMSG_SPACE(payload), 0);
    auto *nl = reinterpret_cast<nlmsghdr *>(m.data());
    nl->nlmsg_len = static_cast<__u32>(NLMSG_LENGTH(payload));
    nl->nlmsg_type = NLMSG_DONE;
    cn_msg cn = {};
    // These fields mark the message as the process connector's. cn.len tells the reader how many
    // event bytes follow the cn_msg.
    cn.id = {CN_IDX_PROC, CN_VAL_PROC};
    // The reader counts losses from gaps in seq, tracked per CPU.
    cn.seq = seq;
    cn.len = sizeof ev;
    memcpy(NLMSG_DATA(nl), &cn, sizeof cn);
    memcpy(static_cast<char *>(NLMSG_DATA(nl)) + sizeof cn, &ev, sizeof ev);
    return m;
}

// Starting from a zeroed event leaves every event_data field that a caller does not set at zero.
proc_event event(enum proc_event::what what, unsigned cpu, unsigned long long ns)
{
    proc_event ev = {};
    ev.what = what;
    ev.cpu = cpu;
    ev.timestamp_ns = ns;
    return ev;
}

// The parent's pid and tgid are set equal. A child whose pid differs from its tgid is a thread:
// fork_of(42, 43, 42) is expected to give "thread 42", not a fork.
proc_event fork_of(int parent, int child_pid, int child_tgid, unsigned cpu, unsigned long long ns)
{
    proc_event ev = event(proc_event::PROC_EVENT_FORK, cpu, ns);
    ev.event_data.fork.parent_pid = parent;
    ev.event_data.fork.parent_tgid = parent;
    ev.event_data.fork.child_pid = child_pid;
    ev.event_data.fork.child_tgid = child_tgid;
    return ev;
}

proc_event exit_of(int pid, int tgid, unsigned code, unsigned cpu)
{
    // The timestamp is fixed at 9 and never checked, because the expected exit calls carry no
    // time.
    proc_event ev = event(proc_event::PROC_EVENT_EXIT, cpu, 9);
    ev.event_data.exit.process_pid = pid;
    ev.event_data.exit.process_tgid = tgid;
    ev.event_data.exit.exit_code = code;
    return ev;
}

// In this trace, seq on CPU 0 runs 10, 11, 12 and then 20, which gives "lost 7" for 13 through 19.
// CPU 1 runs 3, 4, 5, 6 with no gap. The exec by thread 43 is told under its process, 42. The comm
// event gives no call.
TEST(netlink_events_test, events_in_order_with_losses_counted_per_cpu)
{
    proc_event exec = event(proc_event::PROC_EVENT_EXEC, 0, 5);
    exec.event_data.exec.process_pid = 43; // the thread that called exec
    exec.event_data.exec.process_tgid = 42;
    proc_event uid = event(proc_event::PROC_EVENT_UID, 1, 6);
    uid.event_data.id.process_tgid = 42;
    uid.event_data.id.e.euid = 1000;
    proc_event ack = event(proc_event::PROC_EVENT_NONE, NO_CPU, 0); // numbered apart
    // This acknowledgement carries a CPU and takes seq 4 on CPU 1, so it fills the gap between 3
    // and 5 while giving no call of its own.
    proc_event numbered_ack = event(proc_event::PROC_EVENT_NONE, 1, 0);

    // Two messages in one datagram, then one at a time.
    std::vector<char> datagram = message(fork_of(1, 42, 42, 0, 4), 10);
    std::vector<char> second = message(fork_of(42, 43, 42, 0, 4), 11);
    // Two whole netlink messages end to end in one buffer, so take must step from the first
    // message to the second.
    datagram.insert(datagram.end(), second.begin(), second.end());
    const std::vector<char> messages[] = {
        datagram,
        message(ack, 0),
        message(exec, 12),
        message(uid, 3),
        // Another listener's subscription answered between two events of
        // CPU 1: no loss.
        message(numbered_ack, 4),
        message(exit_of(43, 42, 0, 1), 5),
        message(exit_of(42, 42, 0x100, 0), 20), // seven lost on CPU 0
        message(event(proc_event::PROC_EVENT_COMM, 1, 0), 6),
    };
    // One object serves every message because the last seq for each CPU carries over between
    // takes.
    netlink_events events;
    recording_sink sink;
    for (const std::vector<char> &m : messages)
        events.take(m.data(), m.size(), sink);
    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"fork 1 42 @4", "thread 42", "exec 42 @5", "uid 42 1000",
                                        "thread end 42 0", "lost 7", "leader end 42 256"}));
}

TEST(netlink_events_test, cut_and_malformed_messages_are_passed_over)
{
    netlink_events events;
    recording_sink sink;
    // Each cut leaves nlmsg_len claiming the whole message. take has to bound its reads by the
    // length it is given: 0, 3 (short of a netlink header), a bare header, and a cn_msg one byte
    // short.
    std::vector<char> m = message(fork_of(1, 42, 42, 0, 4), 1);
    for (size_t len :
         {size_t{0}, size_t{3}, sizeof(nlmsghdr), sizeof(nlmsghdr) + sizeof(cn_msg) - 1})
        events.take(m.data(), len, sink);
    // None of the cut messages reaches the event, so nothing is told.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{}));
}

} // namespace
