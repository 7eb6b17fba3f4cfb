// The logic's own messages, beside err and warn (which name a failed call):
// one line on the standard error that begins with "forklog: ".
#pragma once

// Writes "forklog: ", the formatted text and a newline, in one write.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
