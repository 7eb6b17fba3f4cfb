// The two forms of the timeline file, each from a read-only view of the rows.
#pragma once

#include <cstdio>

#include "report/timeline/rows.h"

// Trace Event Format: one complete event per process image, on one track
// per process, the tracks sorted so that each comes under its creator's.
void write_trace_events(FILE *out, const timeline_view &view);

// One self-contained HTML page: the summary, then a row per image.
void write_timeline_page(FILE *out, const timeline_view &view);
