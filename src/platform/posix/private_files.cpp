// Files the tool creates for its output, readable by their owner alone: the
// lines hold every user's arguments, and with -e their environments.
#include "platform/posix/private_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace posix_layer {

int open_private(const char *path, int extra_flags)
{
    const int flags = O_WRONLY | O_CLOEXEC | extra_flags;
    // Created here: the mode is set outright, as a umask that takes the
    // owner's bits away would otherwise leave less than 0600.
    int fd = open(path, flags | O_CREAT | O_EXCL, 0600);
    if (fd != -1) {
        fchmod(fd, 0600);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = open(path, flags);
    if (fd != -1 || errno != ENOENT)
        return fd;
    // Gone since, or a link to a file that does not exist: created as the
    // system creates it, never more open than 0600.
    return open(path, flags | O_CREAT, 0600);
}

} // namespace posix_layer

namespace os {

FILE *open_output_file(const char *path)
{
    int fd = posix_layer::open_private(path, O_TRUNC);
    if (fd == -1)
        return nullptr;
    FILE *stream = fdopen(fd, "w");
    if (!stream) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return stream;
}

} // namespace os
