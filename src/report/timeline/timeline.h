// The run's timeline (-T FILE): every process image of the run, recorded
// from the exec lines' records while the run goes on and written when it
// ends, as a page to look at or as trace events for a trace viewer.
#pragma once

#include <cstdint>
#include <vector>

#include "report/lines/line_record.h"
#include "report/timeline/rows.h"

// Records an exec line's process image; its process's image before it ends.
void timeline_exec(const line_record &line);
// Records the end of pid's image at when, the time of the end; a zero when
// (not known) is taken as now.
void timeline_end(int pid, const process_end &end, os::timeval when);

// The rows recorded, in the order of their execs.
const std::vector<timeline_row> &timeline_rows();
// The rows depth first: each under the row that created it, in exec order.
std::vector<int> timeline_order();
// The summary at now_us, when images still running end.
timeline_summary timeline_summarize(int64_t now_us);

// Writes the timeline to the -T file: trace events when its name ends in
// ".json", else the page. A failure is said and ends the run with status 1.
void write_timeline();

// Forgets every row (for tests).
void timeline_reset();
