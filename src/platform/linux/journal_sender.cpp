// The journal's sender thread and the backlog it sends from.
#include "platform/linux/journal_sender.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/unique_fd.h"

namespace linux_layer {

namespace {

// As much as the journal's own clients ask for, so that most entries go in
// one datagram.
constexpr int SEND_BUFFER = 8 << 20;

sockaddr_un address_of(const std::string &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// Sends the whole entry as one datagram, retrying only on EINTR. Any other failure returns false
// with errno left as sendmsg set it, so that deliver can tell EMSGSIZE or ENOBUFS from the rest.
// MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
bool send_datagram(int sock, const sockaddr_un &addr, const std::string &entry)
{
    iovec iov = {const_cast<char *>(entry.data()), entry.size()};
    msghdr message = {};
    message.msg_name = const_cast<sockaddr_un *>(&addr);
    message.msg_namelen = sizeof addr;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    while (sendmsg(sock, &message, MSG_NOSIGNAL) == -1)
        if (errno != EINTR)
            return false;
    return true;
}

// As the journal's own clients send an entry too large for a datagram: in a
// memory file sealed against change, passed to the journal as a descriptor.
bool send_in_memory_file(int sock, const sockaddr_un &addr, const std::string &entry)
{
    unique_fd file(memfd_create("forklog-journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file)
        return false;
    // Partial writes resume from done, and EINTR is retried; any other write error gives up on the
    // entry.
    for (size_t done = 0; done < entry.size();) {
        ssize_t n = write(file.get(), entry.data() + done, entry.size() - done);
        if (n == -1 && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    // Once sealed, the file's size and bytes cannot change. F_SEAL_SEAL stops the seals from being
    // removed, so the journal can read the file as it was written.
    if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
        -1)
        return false;
    // The control buffer holds room for exactly one descriptor and is aligned so CMSG_FIRSTHDR can
    // point into it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_name = const_cast<sockaddr_un *>(&addr);
    message.msg_namelen = sizeof addr;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // SCM_RIGHTS gives the receiver its own descriptor for the file. The local one closes when
    // file goes out of scope after the send.
    int fd = file.get();
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    while (sendmsg(sock, &message, MSG_NOSIGNAL) == -1)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

// No thread is started here. A socket or eventfd that cannot be made is kept in made_errno_, and
// every later send reports it.
journal_sender::journal_sender(std::string path, std::function<bool()> interrupted,
                               std::function<void(int)> failed, size_t cap)
    : path_(std::move(path)), interrupted_(std::move(interrupted)), failed_(std::move(failed)),
      cap_(cap)
{
    socket_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_) {
        made_errno_ = errno;
        return;
    }
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER, sizeof SEND_BUFFER);
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        made_errno_ = errno;
}

// stopping_ is set under the lock, then the eventfd wakes a thread blocked in wait_for_work. run
// returns only once the backlog is empty, so join waits for the entries already queued.
journal_sender::~journal_sender()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

// The thread starts with the first entry, after the command has been
// started: the command is forked from a process of one thread.
void journal_sender::start()
{
    // Signals are the event queue's, read on the main thread.
    sigset_t all, saved;
    sigfillset(&all);
    // The new thread inherits the full mask, so every signal stays pending for the main thread's
    // event queue. The caller's mask is restored right after.
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void journal_sender::watch_stream(int fd, std::function<void()> gone)
{
    {
        std::lock_guard lock(mutex_);
        stream_ = fd;
        stream_gone_ = std::move(gone);
    }
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
}

// The thread starts lazily on the first send, under the lock. The wait covers only a non-empty
// backlog that the entry would push past the cap. With cap 1000 and bytes_ 900, a 200-byte entry
// waits. With bytes_ 0, a 5000-byte entry goes at once. wait_for rechecks interrupted_ every
// CHECK_INTERVAL. Once interrupted, the entry is queued past the cap.
bool journal_sender::send(std::string entry)
{
    if (made_errno_) {
        errno = made_errno_;
        return false;
    }
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        start();
    // An entry larger than the cap still goes, alone.
    while (!failure_ && bytes_ > 0 && bytes_ + entry.size() > cap_ && !interrupted_())
        progress_.wait_for(lock, CHECK_INTERVAL);
    if (failure_) {
        errno = failure_;
        return false;
    }
    // bytes_ rises here and falls in run only after delivery, so it also counts the entry being
    // sent.
    bytes_ += entry.size();
    backlog_.push_back(std::move(entry));
    lock.unlock();
    uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    return true;
}

// sending_ keeps drain waiting on an entry already popped but not yet delivered. An interrupt or
// the limit returns false even while entries are still going out.
bool journal_sender::drain(std::optional<std::chrono::milliseconds> limit)
{
    auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!failure_ && (sending_ || !backlog_.empty())) {
        if (interrupted_() || (limit && std::chrono::steady_clock::now() - start >= *limit))
            return false;
        progress_.wait_for(lock, CHECK_INTERVAL);
    }
    return !failure_;
}

long journal_sender::unsent() const
{
    std::lock_guard lock(mutex_);
    // The entry on its way counts as unsent until run clears sending_.
    return static_cast<long>(backlog_.size()) + (sending_ ? 1 : 0);
}

int journal_sender::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// stream_ is copied under the lock; poll runs without it, with no time-out. A poll error or EINTR
// just returns, and run loops back.
void journal_sender::wait_for_work()
{
    int stream;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
    }
    // Only a hang-up: the stream is shut for reading at our end from the
    // start, which poll tells as readable.
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {stream, 0, 0}};
    if (poll(fds, stream == -1 ? 1 : 2, -1) <= 0)
        return;
    uint64_t count;
    // Reading resets the eventfd's counter, so it does not stay readable and spin the loop.
    if (fds[0].revents & POLLIN)
        (void)!read(wake_.get(), &count, sizeof count);
    if (stream != -1 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The callback is moved out and stream_ cleared under the lock, then called outside it. A
        // second hang-up therefore finds nothing, and gone runs once.
        std::function<void()> gone;
        {
            std::lock_guard lock(mutex_);
            stream_ = -1;
            gone = std::move(stream_gone_);
        }
        if (gone)
            gone();
    }
}

bool journal_sender::deliver(const std::string &entry) const
{
    sockaddr_un addr = address_of(path_);
    if (send_datagram(socket_.get(), addr, entry))
        return true;
    // Only a size or buffer refusal falls back to a memory file; any other errno is the entry's
    // failure.
    if (errno != EMSGSIZE && errno != ENOBUFS)
        return false;
    return send_in_memory_file(socket_.get(), addr, entry);
}

// The lock is held except while waiting and while delivering. send and drain can therefore run
// during a slow sendmsg, and they see the popped entry through sending_.
void journal_sender::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (backlog_.empty()) {
            if (stopping_)
                return;
            lock.unlock();
            wait_for_work();
            lock.lock();
            continue;
        }
        std::string entry = std::move(backlog_.front());
        backlog_.pop_front();
        sending_ = true;
        lock.unlock();
        // errno is taken before lock() can touch it.
        int e = deliver(entry) ? 0 : errno;
        lock.lock();
        sending_ = false;
        bytes_ -= entry.size();
        // After a failure, the backlog is dropped and waiters are woken to see failure_. failed_
        // runs without the lock. The thread then only idles until stopping_, so the destructor's
        // join still returns.
        if (e) {
            failure_ = e;
            backlog_.clear();
            bytes_ = 0;
            progress_.notify_all();
            lock.unlock();
            if (failed_)
                failed_(e);
            lock.lock();
            while (!stopping_) {
                lock.unlock();
                wait_for_work();
                lock.lock();
            }
            return;
        }
        progress_.notify_all();
    }
}

} // namespace linux_layer
