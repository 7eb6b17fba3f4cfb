// Keeping and restoring the signal dispositions the tool was started with.
#include "platform/posix/dispositions.h"

#include <csignal>

namespace posix_layer {

namespace {

// Plain arrays, filled on the main thread before the command is forked.
struct sigaction started_with[NSIG];
bool kept[NSIG];

} // namespace

void change_disposition(int signo, bool ignore)
{
    if (signo <= 0 || signo >= NSIG)
        return;
    struct sigaction action = {};
    action.sa_handler = ignore ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, kept[signo] ? nullptr : &started_with[signo]);
    kept[signo] = true;
}

void restore_dispositions()
{
    for (int signo = 1; signo < NSIG; signo++)
        if (kept[signo])
            sigaction(signo, &started_with[signo], nullptr);
}

} // namespace posix_layer
