// Handing each line to its printer and its output.
#include "report/output/line_output.h"

#include "report/formats/formats.h"
#include "report/journal/journal_lines.h"
#include "report/output/flush.h"
#include "report/output/run_output.h"
#include "report/report_settings.h"

run_output_record run_output;

void write_line(const line_record &line)
{
    if (report_settings.journal) {
        send_journal_line(line);
        return;
    }
    line_format_of_run().print({run_output.stream, run_output.terminal}, line);
    // The line a text line of a process that could not be read would have
    // started ends with the next line's flush.
    if (line.kind != line_kind::unreadable || report_settings.json)
        flush_line();
}
