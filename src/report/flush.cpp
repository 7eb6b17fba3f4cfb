// Flushing each line, and what a failed write means for the run.
#include "report/flush.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "report/report_settings.h"

namespace {

void write_failed(int e)
{
    // Once this is set, later flushes, reopens and finish_output do nothing, and only the first
    // failure is reported.
    report_settings.output_failed = true;
    // A reader that has gone needs no word; a journal that has gone does.
    if (e != EPIPE || report_settings.journal)
        fprintf(stderr, "forklog: cannot write to %s: %s\n", report_settings.output_name,
                strerror(e));
}

} // namespace

void output_write_failed(int e)
{
    if (!report_settings.output_failed)
        write_failed(e);
}

void flush_line()
{
    FILE *out = report_settings.output;
    // A stream whose error flag is set counts as failed even when fflush returns 0.
    if (report_settings.output_failed || (fflush(out) == 0 && !ferror(out)))
        return;
    write_failed(errno);
}

void reopen_output()
{
    // With no named path there is nothing to reopen, and after a failure nothing is written
    // anyway.
    if (report_settings.output_failed || !report_settings.output_path)
        return;
    if (os::reopen_output(report_settings.output, report_settings.output_path) != 0)
        fprintf(stderr, "forklog: cannot reopen %s: %s; lines go on to the file open until now\n",
                report_settings.output_path, strerror(errno));
}

void finish_output()
{
    if (report_settings.output_failed)
        return;
    bool give_up = report_settings.interrupted;
    // An interrupted run asks finish to give up on a stalled output rather than wait for it.
    long left = report_settings.journal ? os::finish_journal(give_up)
                                        : os::finish_output(report_settings.output, give_up);
    // A negative count is a failed write with errno set; a positive one is what was left, e.g. 1
    // gives "1 line" and 3 gives "3 lines" or "3 entries".
    if (left < 0) {
        write_failed(errno);
    } else if (left > 0) {
        const char *what = report_settings.journal ? (left == 1 ? "entry" : "entries")
                                                   : (left == 1 ? "line" : "lines");
        fprintf(stderr, "forklog: interrupted with %ld %s not written to %s\n", left, what,
                report_settings.output_name);
        // Setting the flag keeps anything later from writing to an output that is already cut
        // short.
        report_settings.output_failed = true;
    }
}
