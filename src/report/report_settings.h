// What the reports read of the run's options: those that shape a line and
// name its output. Part of the run's settings, which parsing the command line
// fills and nothing changes after; the output's state is run_output's.
#pragma once

#include <vector>

struct report_settings_record {
    bool show_cgroup = false;            // -c
    bool show_cwd = false;               // -d
    bool show_env = false;               // -e
    bool flat = false;                   // -f
    bool json = false;                   // -j: JSON Lines
    bool full_path = false;              // -l
    bool quiet = false;                  // -q
    bool timing = false;                 // -t
    bool show_user = false;              // -u
    bool every_end = false;              // -x: an exit line for every watched process
    const char *timeline_path = nullptr; // -T FILE: the run's timeline, written at its end
    bool journal = false;                // -J: each line an entry of the system journal
    const char *output_path = nullptr;   // -o FILE, reopened on SIGHUP
    bool show_identity = false;          // -i: who ran it and from where, in text too
    // Which processes' lines are written, each kind given any number of
    // times, the words as given: -n REGEX, -N REGEX, -U USER, -g PATTERN.
    std::vector<const char *> names, not_names, users, groups;
    bool failed_execs = false; // -F: a line for every failed exec call
};

// Whether the lines show identity and context: JSON Lines and the journal
// always do, text with -i.
bool identity_wanted();

extern const report_settings_record &report_settings;
