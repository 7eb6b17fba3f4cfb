// Whether the tool has been interrupted, as the output's writer asks while
// it waits: a second queue counts every SIGINT, the event loop's queue
// hands each on too, and only those the loop has not been handed are news.
// The SIGINT that ended the loop therefore does not cut the output's last
// drain short; a second one does. Safe to use from the writer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace freebsd_layer {

class interrupt_tally {
public:
    // The event loop has been handed n more SIGINTs.
    void handed_out(uint64_t n) { handed_out_ += n; }
    // Whether a SIGINT has come that the event loop has not been handed;
    // read_queue reads the second queue and gives how many more SIGINTs it
    // counted since it was last read.
    bool interrupted(const std::function<uint64_t()> &read_queue);

private:
    std::atomic<uint64_t> handed_out_{0};
    std::mutex mutex_;
    uint64_t noted_ = 0; // by the second queue
};

} // namespace freebsd_layer
