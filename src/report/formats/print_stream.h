// Where a printer writes: the stream it is handed, never the run's output
// by name, so that one printer serves a file, a pipe or memory alike.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct print_stream {
    FILE *file = nullptr;
    // The stream is a terminal: every byte a terminal acts on is escaped.
    bool terminal = false;
};

// What print writes when it is handed a stream in memory; with terminal, as
// it would be written to a terminal.
std::string printed(const std::function<void(const print_stream &)> &print, bool terminal = false);
