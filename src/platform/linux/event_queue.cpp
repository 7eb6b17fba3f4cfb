// Waiting on the event source and the watched signals together.
#include "platform/linux/event_queue.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/linux/clocks.h"
#include "platform/linux/failure_bell.h"

namespace linux_layer {

namespace {

// While notes wait to be read, the source is still read this often, so that
// the kernel's buffer does not fill while the reports run; its size allows it.
constexpr int64_t GATHER_WHILE_PENDING_NS = 1000000;

bool add_to(int epoll_fd, int fd)
{
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

event_queue::event_queue(std::unique_ptr<event_source> source, tracker &notes)
    : source_(std::move(source)), reaper_(source_->reaper()), polled_(source_->polled()),
      notes_(notes)
{
    sigemptyset(&watched_signals_);
    unique_fd fd(epoll_create1(EPOLL_CLOEXEC));
    if (!fd || !add_to(fd.get(), source_->descriptor()))
        return;
    // A write that fails on another thread ends the run at once, even while
    // the watched programs are quiet.
    int bell = failure_bell();
    if (bell == -1 || !add_to(fd.get(), bell))
        return;
    epoll_fd_ = std::move(fd);
}

bool event_queue::watch_signal(int signo)
{
    if (signo == SIGCHLD && reaper_) {
        child_signal_watched_ = true;
        return true;
    }
    sigaddset(&watched_signals_, signo);
    if (sigprocmask(SIG_BLOCK, &watched_signals_, nullptr) == -1)
        return false;
    // With a descriptor already made, signalfd changes its set in place.
    if (signal_fd_)
        return signalfd(signal_fd_.get(), &watched_signals_, SFD_CLOEXEC | SFD_NONBLOCK) != -1;
    unique_fd made(signalfd(-1, &watched_signals_, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!made || !add_to(epoll_fd_.get(), made.get()))
        return false;
    signal_fd_ = std::move(made);
    return true;
}

// Signals waiting on the descriptor, read but not yet noted.
int event_queue::read_signals(int *signals, int room)
{
    struct signalfd_siginfo info[16];
    int count = 0;
    ssize_t n;
    while (count < room && (n = read(signal_fd_.get(), info, sizeof info)) > 0)
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof info[0] && count < room; i++)
            signals[count++] = static_cast<int>(info[i].ssi_signo);
    return count;
}

// Takes in whatever the source has ready; blocks first when asked to.
// Signals are read before the process events and noted after them, so every
// process event that came before a signal (a command's last exec before its
// SIGCHLD) is noted before it.
int event_queue::gather(bool block)
{
    int timeout = block && !source_->more_ready() ? -1 : 0;
    bool slept = false;
    if (timeout == -1 && polled_) {
        slept = source_quiet_ && polled_->sleep(notes_);
        if (!slept) // records came while going to sleep
            timeout = source_quiet_ ? 0 : polled_->poll_interval_ms();
    }
    struct epoll_event ready[3];
    int n = epoll_wait(epoll_fd_.get(), ready, 3, timeout);
    if (slept)
        polled_->awake();
    if (n == -1)
        return -1;
    int signals[64];
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (signal_fd_ && ready[i].data.fd == signal_fd_.get())
            count = read_signals(signals, 64);
        else if (ready[i].data.fd == failure_bell() && failed_write_ == 0)
            failed_write_ = take_failure();
    }
    // Past the cap the kernel keeps what fits and counts the rest as lost.
    if (!notes_.over_cap()) {
        // Records of processes not watched (the connector hears every
        // process of the machine) are no reason to keep polling.
        uint64_t before = notes_.notes_posted();
        source_->drain(notes_);
        source_quiet_ = notes_.notes_posted() == before;
    }
    notes_.recover_from_loss();
    for (int i = 0; i < count; i++)
        notes_.post_signal(signals[i]);
    if (child_signal_watched_ && reaper_->child_changed())
        notes_.post_signal(SIGCHLD);
    return 0;
}

int event_queue::wait(struct os::kevent *events, int nevents)
{
    int64_t now = monotonic_ns();
    if (notes_.notes_pending() && now - gathered_ns_ >= GATHER_WHILE_PENDING_NS) {
        if (gather(false) == -1)
            return -1;
        gathered_ns_ = now;
    }
    while (!notes_.notes_pending() && failed_write_ == 0) {
        if (gather(true) == -1)
            return -1;
        gathered_ns_ = monotonic_ns();
    }
    // Before any other note: the run ends at it.
    if (failed_write_ != 0 && nevents > 0) {
        events[0] = {};
        events[0].filter = os::EVFILT_OUTPUT;
        events[0].data = failed_write_;
        failed_write_ = 0;
        return 1;
    }
    return notes_.take_batch(events, nevents);
}

} // namespace linux_layer
