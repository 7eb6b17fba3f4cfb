// The run's wish for failed exec calls, and the seam's answers about them.
#include "platform/linux/failed_execs.h"

#include <cstring>

#include "platform/platform.h"

namespace linux_layer {

namespace {

bool wanted = false;

} // namespace

void want_failed_execs()
{
    wanted = true;
}

bool failed_execs_wanted()
{
    return wanted;
}

} // namespace linux_layer

namespace os {

const char *errno_name(int error)
{
    return strerrorname_np(error);
}

} // namespace os
