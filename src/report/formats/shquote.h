// Shell-quoted words: the one way a word taken from a process reaches the output.
#pragma once

#include "report/formats/print_stream.h"

// Writes word to out bare when no shell would read any of its
// bytes specially, otherwise in apostrophes that a shell reads back as the
// same bytes. When out is a terminal, bytes the terminal would act on
// are written as dollar-quoted escapes. No separator, no newline, no flush.
void print_shquoted(const print_stream &out, const char *word);

// The same for the value of an environment entry written as NAME=value,
// where a shell would also expand a "~" that follows ":".
void print_shquoted_value(const print_stream &out, const char *word);

// The same for the command word of a line, which a shell would also read as
// a reserved word (if, time, coproc ...) when bare.
void print_shquoted_command(const print_stream &out, const char *word);
