// The facts of one exec as the kernel recorded them at that exec, for an
// event source that can record them; they answer the queries about the
// process while its exec note is being reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace linux_layer {

// The facts the reports will need beyond a process's record and arguments;
// a source that reads them at the exec reads no more.
struct facts_wanted {
    bool environment = false;
    bool cgroup = false;
    bool cwd = false;
    bool exe = false;
    bool identity = false; // who ran it and from where: the record's identity members, the parent
    // Only these users' execs are shown (empty: everyone's); another user's
    // exec is told by its record alone.
    std::vector<uint32_t> users = {};
};

struct exec_facts {
    os::kinfo_proc record = {};
    std::vector<char> argv_bytes; // NUL-separated words
    std::vector<char> env_bytes;
    std::string exe;
    std::string cwd;
    std::string cgroup;
    // The kernel programs record the group's id, which names its directory
    // in the unified hierarchy; 0 where it was not recorded.
    uint64_t cgroup_id = 0;
    bool argv_ok = false;
    bool env_ok = false;
    bool argv_cut = false; // the bytes are the start of a larger area
    bool env_cut = false;
    bool exe_ok = false;
    bool cwd_ok = false;
    bool cgroup_ok = false;
    // Read while the process was in this exec: what they lack could not be
    // had, and /proc, read later, could only show a later program or
    // another process that took the pid.
    bool final = false;
    // Its parent at the exec, where the identity was asked for and read
    // (the record's identity members likewise).
    bool parent_ok = false;
    int parent_pid = 0;
    uint64_t parent_boot_start = 0; // clock ticks since the boot; 0 not known
    std::string parent_comm;
    std::string parent_exe;
};

// An exec call that failed, as the call was given it.
struct failed_exec_facts {
    std::string path;
    std::vector<char> argv_bytes; // NUL-separated words, each NUL-terminated
    int error = 0;
    int64_t ns = 0; // when it failed, on the monotonic clock
};

} // namespace linux_layer
