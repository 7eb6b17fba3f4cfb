// A journal entry in the journal's native format, as it goes in a datagram
// or a sealed memory file; every field's bytes kept, however many fields.
#pragma once

#include <string>

#include "platform/platform.h"

namespace linux_layer {

// The entry as the journal reads it from a datagram or a sealed memory
// file: "NAME=value\n" per field, or, for a value with a newline,
// "NAME\n", its size as 64-bit little-endian, the value and "\n".
std::string journal_entry_bytes(const os::journal_field *fields, int n);

} // namespace linux_layer
