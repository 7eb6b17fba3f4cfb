// The one record of the run's settings, and the run's state.
#include "run/settings.h"

run_settings_record run_settings;
const report_settings_record &report_settings = run_settings;
procdb_settings_record &procdb_settings = run_settings;
run_state_record run_state;

void run_settings_reset()
{
    run_settings = run_settings_record{};
    run_state = run_state_record{};
    run_output = run_output_record{};
}
