// The run's settings, filled from the command line: one record, read by
// every part. The reports and the process table read their parts of it
// through headers of their own. The run's state is apart: run_state, and
// the output's, run_output.
#pragma once

#include "platform/platform.h"
#include "procdb/procdb_settings.h"
#include "report/output/run_output.h"
#include "report/report_settings.h"
#include "common/run_state.h"

struct run_settings_record : report_settings_record, procdb_settings_record {};

extern run_settings_record run_settings;

// Sets every setting, and the run's and the output's state, back to their
// values before parsing.
void run_settings_reset();
