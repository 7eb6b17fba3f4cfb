// The event queue's bell for a write that failed on another thread.
#include "platform/linux/failure_bell.h"

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/linux/unique_fd.h"

namespace linux_layer {

namespace {

// Plain values, never destroyed: a writer may still ring while the tool
// exits.
std::atomic<int> bell_fd{-1};
std::atomic<int> kept{0};
std::atomic<bool> taken{false};

} // namespace

int failure_bell()
{
    int fd = bell_fd.load();
    if (fd != -1)
        return fd;
    unique_fd made(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made)
        return -1;
    // Another thread may have made one meanwhile; the bell is never closed.
    int expected = -1;
    if (!bell_fd.compare_exchange_strong(expected, made.get()))
        return expected;
    fd = made.release();
    // A failure before the bell existed rings as soon as it does.
    uint64_t one = 1;
    if (kept.load() != 0)
        (void)!write(fd, &one, sizeof one);
    return fd;
}

void ring_failure_bell(int e)
{
    int expected = 0;
    if (!kept.compare_exchange_strong(expected, e))
        return;
    uint64_t one = 1;
    if (int fd = bell_fd.load(); fd != -1)
        (void)!write(fd, &one, sizeof one);
}

int take_failure()
{
    uint64_t count;
    if (int fd = bell_fd.load(); fd != -1)
        (void)!read(fd, &count, sizeof count);
    if (kept.load() == 0 || taken.exchange(true))
        return 0;
    return kept.load();
}

} // namespace linux_layer
