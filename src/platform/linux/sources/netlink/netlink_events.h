// Turning the netlink connector's messages into events; per-CPU sequence
// numbers show the messages the kernel dropped. A sender preempted between
// numbering its message and sending it lets later numbers of its CPU go
// first, so a number is counted lost only once it stays missing for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/event_sink.h"

namespace linux_layer {

class netlink_events {
public:
    // One datagram as the socket gave it: netlink messages, each a
    // connector message with one process event.
    void take(const void *datagram, size_t len, event_sink &sink);

private:
    void handle(const void *connector_message, size_t len, event_sink &sink);
    void check_sequence(unsigned cpu, uint64_t seq, int64_t ns, event_sink &sink);
    void settle(event_sink &sink);

    struct missing_number {
        uint64_t seq;
        int64_t since_ns; // the time of the message that showed it missing
    };
    struct cpu_sequence {
        uint64_t expected = 0; // 0 before the first message
        std::vector<missing_number> missing;
    };

    std::vector<cpu_sequence> cpus_;
    size_t missing_ = 0; // over every CPU
    int64_t newest_ns_ = 0;
};

// How long, in the kernel's event time, and how many later numbers of its
// CPU a missing number may come late before it counts as dropped.
constexpr int64_t REORDER_NS = 50'000'000;
constexpr uint64_t REORDER_NUMBERS = 1024;

} // namespace linux_layer
