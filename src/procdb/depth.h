// Placing a process in the watched tree.
#pragma once

#include <vector>

#include "platform/platform.h"

// What the walk up the parent links learns of a process on its way.
struct process_place {
    os::kinfo_proc record = {}; // the process's own, read first
    // Its ancestors below the root, parent first (empty for the root and its
    // children); the root itself is not among them.
    std::vector<int> ancestors;
};

// Generations between pid and the watched root: 0 for the root itself, -1
// when pid is not below the root or a query failed (the failure is reported).
// Where place is given it is filled as the walk goes.
int process_depth(int pid, process_place *place = nullptr);
