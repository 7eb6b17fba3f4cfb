// Who made each watched process, as the kernel's child notes told it, kept
// while it still places someone: a process that has ended and been reaped
// can no longer be read from the system, yet the processes it made stay
// under it. Plain values only, so it is tested away from the system.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace freebsd_layer {

class lineage {
public:
    // A child note: child was made by creator.
    void created(int child, int creator);
    // pid's record was read from the system, whose parent for it is
    // system_ppid: kept for when pid is gone and still makes a place.
    void read(int pid, int system_ppid);
    // pid's exit note has been handed out and its reports are done.
    void ended(int pid);

    // The parent to show for pid, whose record gives system_ppid: the
    // process that made it, where a note said so.
    int parent(int pid, int system_ppid) const;
    // Whether pid, which the system no longer has, made a process that is
    // still known; then *parent is where pid itself stood (0 if unknown).
    bool gone(int pid, int *parent) const;

    // Processes known; for the tests of how the table is kept small.
    size_t size() const { return known_.size(); }

private:
    struct entry {
        int creator = 0;     // from a child note; 0 when none came
        int system_ppid = 0; // from the last record read; 0 when none was
        int children = 0;    // entries whose creator this is
        bool ended = false;
    };

    void unlink(int pid);
    void forget_if_done(int pid);

    std::unordered_map<int, entry> known_;
};

} // namespace freebsd_layer
