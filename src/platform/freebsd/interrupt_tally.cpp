// Telling a new SIGINT from the one the event loop has already seen.
#include "platform/freebsd/interrupt_tally.h"

namespace freebsd_layer {

bool interrupt_tally::interrupted(const std::function<uint64_t()> &read_queue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The kernel counts a signal on every queue watching it when it is
    // sent: read after the loop's count, the second queue has counted all
    // that the loop had been handed, but for a SIGINT sent before it
    // watched for them.
    uint64_t handed = handed_out_.load();
    noted_ += read_queue();
    if (noted_ < handed)
        noted_ = handed;
    return noted_ > handed;
}

} // namespace freebsd_layer
