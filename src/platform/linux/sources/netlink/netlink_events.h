// Turning the netlink connector's messages into events; per-CPU sequence
// numbers show the messages the kernel dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/event_sink.h"

namespace linux_layer {

// The CPU of an acknowledgement that is not numbered with the events.
constexpr unsigned NO_CPU = 0xffffffff;

class netlink_events {
public:
    // One datagram as the socket gave it: netlink messages, each a
    // connector message with one process event.
    void take(const void *datagram, size_t len, event_sink &sink);
    // The exec events taken so far.
    uint64_t execs() const { return execs_; }

private:
    void handle(const void *connector_message, size_t len, event_sink &sink);
    void check_sequence(unsigned cpu, uint64_t seq, event_sink &sink);

    std::vector<uint64_t> expected_seq_; // per CPU; 0 before the first
    uint64_t execs_ = 0;
};

} // namespace linux_layer
