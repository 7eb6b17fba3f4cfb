// The text lines: shell-quoted words, indented by generation.
#pragma once

#include "report/formats/print_stream.h"
#include "report/lines/line_record.h"

// Writes line as a text line, newline included; a process that could not
// be read gets the newline alone.
void print_text_line(const print_stream &out, const line_record &line);
