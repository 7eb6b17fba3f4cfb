// Failed exec calls on this system: kqueue's process filter notes an exec
// that succeeded only, so a failed call is never seen here.
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/message.h"

namespace os {

void kqueue_will_watch_failed_execs()
{
    posix_layer::message("warning: kqueue cannot see failed execs on this system, so -F writes "
                         "no line for them; run the command under truss(1) or ktrace(1) to see "
                         "its failed exec calls");
}

int exec_failure_of(int, exec_failure *)
{
    errno = ENOSYS;
    return -1;
}

const char *errno_name(int error)
{
    switch (error) {
    case ENOENT:
        return "ENOENT";
    case EACCES:
        return "EACCES";
    case ENOEXEC:
        return "ENOEXEC";
    case ENOTDIR:
        return "ENOTDIR";
    case E2BIG:
        return "E2BIG";
    case ELOOP:
        return "ELOOP";
    case ENAMETOOLONG:
        return "ENAMETOOLONG";
    case ETXTBSY:
        return "ETXTBSY";
    case EPERM:
        return "EPERM";
    case ENOMEM:
        return "ENOMEM";
    default:
        return nullptr;
    }
}

} // namespace os
