// The texts the command line prints: usage, help and version.
#pragma once

// The usage line, which matches the manual's synopsis.
extern const char USAGE_TEXT[];

// Write the help text or the version and this build's event sources to
// standard output and end with status 0 (1 when it cannot be written).
[[noreturn]] void print_help();
[[noreturn]] void print_version();
