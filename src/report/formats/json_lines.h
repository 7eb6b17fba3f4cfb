// The JSON Lines format: one object per line.
#pragma once

#include "report/formats/print_stream.h"
#include "report/lines/line_record.h"

// Writes line as one JSON object and a newline.
void print_json_line(const print_stream &out, const line_record &line);
