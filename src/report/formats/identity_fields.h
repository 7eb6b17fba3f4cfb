// Writing a line's identity and context in each output format.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report/formats/print_stream.h"
#include "report/lines/line_record.h"

// JSON Lines: ,"id":...; on an exec line every field, null where not known.
void print_identity_json(FILE *out, const line_record &line);

// Text (-i): " {id=... parent=... ...}" after the pid, the facts that are
// known; on the re-exec and exit lines " id=..." at their end.
void print_identity_text(const print_stream &out, const line_record &line);

// The journal's fields (name, value) for the facts that are known.
std::vector<std::pair<const char *, std::string>> identity_journal_fields(const line_record &line);
