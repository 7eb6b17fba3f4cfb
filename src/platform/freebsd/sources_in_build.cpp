// The one event source of this system, and what watching the whole system
// with it takes.
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/message.h"

namespace os {

const char *event_sources()
{
    return "kqueue";
}

void explain_kqueue_failure(bool whole_system, int error)
{
    if (!whole_system || (error != EPERM && error != EACCES))
        return;
    posix_layer::message("watching the whole system needs root; a command (forklog CMD...) or "
                         "a process of your own (-p PID) is watched without it");
}

} // namespace os
