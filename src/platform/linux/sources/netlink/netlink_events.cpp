// Reading the connector's process events.
#include "platform/linux/sources/netlink/netlink_events.h"

#include <algorithm>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

namespace linux_layer {

void netlink_events::check_sequence(unsigned cpu, uint64_t seq, int64_t ns, event_sink &sink)
{
    if (cpu >= cpus_.size())
        cpus_.resize(cpu + 1);
    cpu_sequence &c = cpus_[cpu];
    newest_ns_ = std::max(newest_ns_, ns);
    if (c.expected == 0 || seq >= c.expected) {
        if (c.expected != 0 && seq > c.expected) {
            // A gap wider than the late numbers kept is a loss at once.
            uint64_t from = c.expected;
            if (seq - from > REORDER_NUMBERS) {
                sink.on_lost(seq - REORDER_NUMBERS - from);
                from = seq - REORDER_NUMBERS;
            }
            for (uint64_t s = from; s < seq; s++)
                c.missing.push_back({s, ns});
            missing_ += seq - from;
        }
        c.expected = seq + 1;
    } else {
        auto late = std::find_if(c.missing.begin(), c.missing.end(),
                                 [seq](const missing_number &m) { return m.seq == seq; });
        if (late != c.missing.end()) {
            c.missing.erase(late);
            missing_--;
        }
    }
    if (missing_ > 0)
        settle(sink);
}

// Numbers missing past the window were dropped.
void netlink_events::settle(event_sink &sink)
{
    uint64_t lost = 0;
    for (cpu_sequence &c : cpus_) {
        auto gone = [&](const missing_number &m) {
            return m.since_ns + REORDER_NS < newest_ns_ || c.expected - 1 - m.seq > REORDER_NUMBERS;
        };
        size_t before = c.missing.size();
        c.missing.erase(std::remove_if(c.missing.begin(), c.missing.end(), gone), c.missing.end());
        lost += before - c.missing.size();
    }
    if (lost > 0) {
        missing_ -= lost;
        sink.on_lost(lost);
    }
}

void netlink_events::handle(const void *connector_message, size_t len, event_sink &sink)
{
    struct cn_msg cn;
    if (len < sizeof cn)
        return;
    memcpy(&cn, connector_message, sizeof cn);
    // The kernel packs the event at a 4-byte offset; it is read from a copy.
    struct proc_event ev = {};
    memcpy(&ev, static_cast<const char *>(connector_message) + sizeof cn,
           std::min<size_t>({cn.len, sizeof ev, len - sizeof cn}));
    // Acknowledgements answer any listener's subscription and are not
    // numbered with the events.
    if (ev.what == proc_event::PROC_EVENT_NONE)
        return;
    int64_t ns = static_cast<int64_t>(ev.timestamp_ns);
    check_sequence(ev.cpu, cn.seq, ns, sink);
    switch (ev.what) {
    case proc_event::PROC_EVENT_FORK: {
        const auto &f = ev.event_data.fork;
        if (f.child_pid != f.child_tgid)
            sink.on_thread(f.child_tgid);
        else
            sink.on_fork(f.parent_tgid, f.child_tgid, ns);
        break;
    }
    case proc_event::PROC_EVENT_EXEC:
        sink.on_exec(ev.event_data.exec.process_tgid, ns, nullptr);
        break;
    case proc_event::PROC_EVENT_UID:
        sink.on_uid(ev.event_data.id.process_tgid, ev.event_data.id.e.euid);
        break;
    case proc_event::PROC_EVENT_EXIT: {
        const auto &e = ev.event_data.exit;
        sink.on_thread_end(e.process_tgid, e.process_pid == e.process_tgid,
                           static_cast<int>(e.exit_code), ns);
        break;
    }
    default:
        break;
    }
}

void netlink_events::take(const void *datagram, size_t len, event_sink &sink)
{
    for (auto *nl = static_cast<const struct nlmsghdr *>(datagram); NLMSG_OK(nl, len);
         nl = NLMSG_NEXT(nl, len)) {
        if (nl->nlmsg_type == NLMSG_NOOP || nl->nlmsg_type == NLMSG_ERROR)
            continue;
        handle(NLMSG_DATA(nl), nl->nlmsg_len - NLMSG_HDRLEN, sink);
    }
}

} // namespace linux_layer
