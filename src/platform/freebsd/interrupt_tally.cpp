// Telling a new SIGINT from the one the event loop has already seen.
#include "platform/freebsd/interrupt_tally.h"

namespace freebsd_layer {

bool interrupt_tally::interrupted_after(uint64_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    noted_ += n;
    return noted_ > handed_out_.load();
}

} // namespace freebsd_layer
