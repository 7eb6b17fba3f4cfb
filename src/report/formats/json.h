// JSON Lines: the pieces of an object that every line of the -j mode uses.
#pragma once

#include <cstdio>

#include "platform/platform.h"

// Writes bytes as a JSON string. Valid UTF-8 stays as it is but for the
// characters a terminal acts on (C0 and C1 controls, delete), which become
// escapes; each byte that is not part of valid UTF-8 becomes the escape of
// the lone surrogate U+DC00 plus that byte, so that the bytes come back
// exactly as the "surrogateescape" error handler decodes them. With
// in_script, "<" is an escape too, so that the string is safe inside an HTML
// script element: no word can end the element or open a comment.
void print_json_string(FILE *out, const char *bytes, bool in_script = false);

// Writes tv as a JSON string in RFC 3339, UTC, with microseconds.
void print_json_time(FILE *out, os::timeval tv);

// Writes ,"name": before a value.
void print_json_key(FILE *out, const char *name);
