// Handing each line to the run's output: a stream, or the system journal.
#pragma once

#include "report/lines/line_record.h"

// Writes the line in the run's format and flushes it, but for a text line
// of a process that could not be read, whose newline waits for the next flush.
void write_line(const line_record &line);
