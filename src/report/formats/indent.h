// The indentation that places a line at its depth in the watched tree.
#pragma once

#include <cstdio>

// Writes two spaces per generation to out, nothing when lines are flat.
void print_indent(FILE *out, int depth);
