// The formats a line can be printed in: one row each, the run's chosen by
// its options. A new format is a printer of its own and one row.
#pragma once

#include "report/formats/print_stream.h"
#include "report/lines/line_record.h"

// A printer: writes the line to out in its format, newline included. It
// reads the record and the options, and asks nothing of the system.
using line_printer = void (*)(const print_stream &out, const line_record &line);

struct line_format {
    const char *name;
    line_printer print;
};

// The row of the format the options ask for.
const line_format &line_format_of_run();
