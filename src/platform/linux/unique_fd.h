// How the Linux layer fails, and the owning descriptor it holds its
// descriptors in.
//
// A function of the layer that calls the system answers as the system calls
// do: its result, or on failure false, -1 or null with errno saying why.
// What may be absent without a failure (a lookup that finds nothing, bytes
// a parser cannot read) is a std::optional, or false from a parser. The
// seam's functions (platform.h) answer as the seam says, and the layer's
// messages to the user go through posix_layer::message, each beginning
// with "forklog: ".
//
// Every descriptor the layer opens is a unique_fd, closed when it goes out
// of scope, so that no error path closes one by hand.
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
