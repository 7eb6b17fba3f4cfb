// Reading the pending signals that may end the run.
#include "platform/linux/interrupts.h"

#include <csignal>
#include <initializer_list>

namespace linux_layer {

bool interrupt_pending()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signo : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
        if (sigismember(&pending, signo) == 1)
            return true;
    return false;
}

} // namespace linux_layer
