// The exit line of the timing mode, and the release of the process's slot.
#pragma once

#include "platform/platform.h"
#include "report/lines/line_record.h"

// Frees pid's slot; in the timing mode writes its exit line from that slot,
// its run time ending at when (zero: now).
void report_exit(int pid, const process_end &end, os::timeval when = {});

// With every end asked for: pid was created by parent at when (zero: now),
// and holds a slot with its creator's command until it execs.
void report_child(int pid, int parent, os::timeval when);

// With every end asked for: pid, at depth below the root, runs command
// since start, an image the run did not see it exec; it holds a slot from
// now on. record: its record where the caller has read it, else null.
void report_existing(int pid, int depth, os::timeval start, const char *command,
                     const os::kinfo_proc *record);
