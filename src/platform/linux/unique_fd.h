// An owning descriptor: closed when it goes out of scope, so that no error
// path closes one by hand.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace linux_layer {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ != -1; }
    // The descriptor, no longer owned.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held and takes fd. errno is kept: closing on the
    // way out of a failure must not change the error it reports.
    void reset(int fd = -1)
    {
        if (fd_ != -1) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace linux_layer
