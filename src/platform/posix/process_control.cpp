// The seam's operations that are the same on every POSIX system: running a
// program, signals, wait statuses, the clock and terminals.
#include <csignal>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/dispositions.h"
#include "platform/posix/job_control.h"

namespace os {

int execvp(const char *file, char *const argv[])
{
    return ::execvp(file, argv);
}

void signal(int signo, int disposition)
{
    // Going through change_disposition lets the first change of each signal keep the disposition
    // the tool was started with, so restore_dispositions can give it back to the forked command;
    // any value other than SIGNAL_IGNORE sets the default.
    posix_layer::change_disposition(signo, disposition == SIGNAL_IGNORE);
}

bool wifsignaled(int status)
{
    return WIFSIGNALED(status);
}

int wtermsig(int status)
{
    return WTERMSIG(status);
}

int wexitstatus(int status)
{
    return WEXITSTATUS(status);
}

bool wifstopped(int status)
{
    return WIFSTOPPED(status);
}

int wstopsig(int status)
{
    return WSTOPSIG(status);
}

void stop_as(int signo)
{
    posix_layer::stop_self(signo);
}

int kill(int pid, int signo)
{
    return ::kill(pid, signo);
}

int gettimeofday(timeval *tv)
{
    // The system's timeval is read without a timezone and copied field by field, since the seam's
    // own timeval is a separate type.
    struct ::timeval now;
    int rc = ::gettimeofday(&now, nullptr);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_usec;
    return rc;
}

// These give the seam's signal names this system's numbers, so callers outside the layer need no
// signal headers.
const int SIGNO_CHLD = SIGCHLD;
const int SIGNO_INT = SIGINT;
const int SIGNO_TSTP = SIGTSTP;
const int SIGNO_CONT = SIGCONT;
const int SIGNO_HUP = SIGHUP;
const int SIGNO_TERM = SIGTERM;
const int SIGNO_QUIT = SIGQUIT;
const int SIGNO_PIPE = SIGPIPE;

bool stream_is_terminal(FILE *stream)
{
    // A stream with no descriptor gets -1 from fileno and counts as no terminal, without calling
    // isatty on -1.
    int fd = fileno(stream);
    return fd != -1 && isatty(fd);
}

} // namespace os
