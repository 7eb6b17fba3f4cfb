// The pieces of a line's record that every line shares.
#include "report/lines/line_record.h"

process_end end_of(int wait_status)
{
    process_end end;
    end.signaled = os::wifsignaled(wait_status);
    if (!end.signaled) {
        end.code = os::wexitstatus(wait_status);
        return end;
    }
    end.code = os::wtermsig(wait_status);
    // The status can name a signal past the end of the name table.
    if (end.code >= 0 && end.code < os::sys_nsig)
        end.signal_name = os::sys_signame[end.code];
    return end;
}

int64_t microseconds(os::timeval tv)
{
    return tv.tv_sec * 1000000 + tv.tv_usec;
}
