// The output's state while the run goes: where the lines go and whether they
// still can. Start-up opens it; writing lines, and the signals of the run,
// change it.
#pragma once

#include <cstdio>

struct run_output_record {
    FILE *stream = nullptr;               // -o FILE, else standard output
    const char *name = "standard output"; // for messages
    FILE *timeline = nullptr;             // -T FILE, opened when the option is read
    bool terminal = false;                // stream is a terminal: bytes it acts on are escaped
    bool interrupted = false;             // SIGINT: the run ends without waiting for the output
    // A write failed, or lines were not written: the run ends with status 1.
    bool failed = false;
};

extern run_output_record run_output;
