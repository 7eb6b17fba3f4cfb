// One line of the output, whole: which line it is and every fact the options
// ask for, gathered once when the line is made and owned by it. Printers read
// the record and nothing else. A field is one member here, one line in the
// gathering and one line in each printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/lines/identity.h"

enum class line_kind {
    exec,        // a process exec'd
    unreadable,  // a process exec'd and could not be read
    execed,      // timing: the image an exec replaced, and how long it ran
    exit,        // timing: a process ended
    exec_failed, // -F: an exec call of a process failed
};

// How a process ended, decoded once from its wait status.
struct process_end {
    bool signaled = false;
    int code = 0; // the exit status, or the number of the signal
    // The signal's short name; null past the end of the system's table.
    const char *signal_name = nullptr;
};

process_end end_of(int wait_status);

// A fact as read: nothing where it could not be read.
using read_text = std::optional<std::string>;

struct line_record {
    line_kind kind = line_kind::exec;
    int pid = 0;
    int ppid = 0; // exec: its creator, as its record says
    int depth = 0;
    // exec: its ancestors below the watched root, parent first, as the depth
    // walk found them.
    std::vector<int> ancestors;
    // exec, unreadable and execed: the time of the exec (the system's record
    // of it, else when the line was made); exit: when the line was made.
    os::timeval time = {};
    // The command word: with -l the executable's path where it can be read,
    // else argv[0]; for the re-exec and exit lines the word stored at the exec.
    std::string command;
    // exec: the arguments as the process has them, argv[0] first.
    std::vector<std::string> argv;
    bool with_user = false; // -u; the user is read for the timeline too
    uint32_t uid = 0;
    read_text user; // nothing when the uid has no name
    // -c: the control group's path, which the journal output holds without
    // -c too, and the systemd unit it names.
    bool with_cgroup = false;
    read_text cgroup;
    read_text unit;
    bool with_cwd = false; // -d; read for the timeline too
    read_text cwd;
    bool with_exe = false; // -l
    read_text exe;
    bool with_env = false; // -e
    std::optional<std::vector<std::string>> env;
    // unreadable: the call that failed and its errno.
    const char *failed_call = nullptr;
    int error = 0;
    // exit: how it ended; execed and exit: seconds since the exec.
    process_end end;
    double run_time = 0;
    // JSON Lines, the journal and -i: who ran it and from where; the
    // re-exec and exit lines carry the id alone.
    bool with_identity = false;
    process_identity identity;
    // exec_failed: the file the call was given (its words are in argv, its
    // errno in error, and time is when it failed).
    std::string exec_path;
    // exec_failed: the errno's symbolic name ("ENOENT"), where the system
    // has one.
    const char *error_name = nullptr;
};

// Microseconds since the epoch.
int64_t microseconds(os::timeval tv);
