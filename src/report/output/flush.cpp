// Flushing each line, and what a failed write means for the run.
#include "report/output/flush.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "report/output/run_output.h"
#include "report/report_settings.h"
#include "common/say.h"

namespace {

void write_failed(int e)
{
    // failed is set before the message, so flush_line and output_write_failed do nothing after
    // this.
    run_output.failed = true;
    // A reader that has gone needs no word; a journal that has gone does.
    if (e != EPIPE || report_settings.journal)
        say("cannot write to %s: %s", run_output.name, strerror(e));
}

} // namespace

void output_write_failed(int e)
{
    // Only the first failure is reported.
    if (!run_output.failed)
        write_failed(e);
}

void flush_line()
{
    FILE *out = run_output.stream;
    // After a failure no flush is tried again; a stream with its error flag set counts as failing
    // even when fflush returns 0.
    if (run_output.failed || (fflush(out) == 0 && !ferror(out)))
        return;
    write_failed(errno);
}

void reopen_output()
{
    // Without -o there is nothing to reopen. A failed reopen is only reported: failed stays false
    // and lines go on to the old stream.
    if (run_output.failed || !report_settings.output_path)
        return;
    if (os::reopen_output(run_output.stream, report_settings.output_path) != 0)
        say("cannot reopen %s: %s; lines go on to the file open until now",
            report_settings.output_path, strerror(errno));
}

void finish_output()
{
    if (run_output.failed)
        return;
    bool give_up = run_output.interrupted;
    // A negative count means the wait failed, with the cause in errno; a positive one counts lines
    // or entries never delivered.
    long left = report_settings.journal ? os::finish_journal(give_up)
                                        : os::finish_output(run_output.stream, give_up);
    if (left < 0) {
        write_failed(errno);
    } else if (left > 0) {
        // Example: a count of 1 with -J reads "1 entry"; a count of 3 without it reads "3 lines".
        const char *what = report_settings.journal ? (left == 1 ? "entry" : "entries")
                                                   : (left == 1 ? "line" : "lines");
        say("interrupted with %ld %s not written to %s", left, what, run_output.name);
        run_output.failed = true;
    }
}
