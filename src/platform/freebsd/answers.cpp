// Reading the system's answers about a process.
#include "platform/freebsd/answers.h"

#include <cerrno>

#include "platform/platform.h"

namespace freebsd_layer {

// Checked in order: any vector wins, then an errno set by the call is a failure, and only a null
// with errno still 0 depends on the kind.
vector_answer read_vector(vector_kind kind, bool got_vector, int errno_after, int *error)
{
    if (got_vector)
        return vector_answer::words;
    if (errno_after != 0) {
        *error = errno_after;
        return vector_answer::failed;
    }
    // A null with errno clear counts as empty for an environment; for an argument vector it counts
    // as the process having ended, reported as ESRCH.
    if (kind == vector_kind::environment)
        return vector_answer::empty;
    *error = ESRCH;
    return vector_answer::failed;
}

bool path_named(int result, size_t length, const char *path)
{
    return result == 0 && length > 0 && path[0] != '\0';
}

bool directory_named(int result, const char *path)
{
    return result == 0 && path[0] != '\0';
}

int registration_error(const change_outcome *outcomes, int n)
{
    for (int i = 0; i < n; i++) {
        const change_outcome &o = outcomes[i];
        if (o.error == 0)
            continue;
        // For example, outcomes {proc ESRCH, signal 0, proc EBADF} with n 3 give EBADF, while a
        // lone proc ESRCH with n 1 gives ESRCH.
        if (n > 1 && o.filter == os::EVFILT_PROC && o.error == ESRCH)
            continue;
        return o.error;
    }
    return 0;
}

} // namespace freebsd_layer
