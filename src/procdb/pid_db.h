// The table of processes that have had a reported exec.
#pragma once

#include "platform/platform.h"

constexpr int PID_DB_SIZE = 1024;

struct pid_db_entry {
    int pid; // 0: free
    int depth;
    os::timeval start; // run times count from here
    char cmd[32];      // latest command word, cut to 31 bytes
    // The command is the one it had when the run began or its creator's:
    // it has not exec'd since, so its first exec replaces no image of
    // its own.
    bool inherited = false;
    // The filters passed over its latest exec: its re-exec and end lines
    // are not written either.
    bool hidden = false;
    uint64_t boot_start = 0; // as its record said at its latest exec; 0 not known
};

extern pid_db_entry pid_db[PID_DB_SIZE];

// With every end asked for, the table grows past PID_DB_SIZE instead of
// overflowing: slots from PID_DB_SIZE on are kept in memory of their own.
void pid_db_grow(bool grow);
// Slot s, in the table or past it.
pid_db_entry *pid_db_slot(int s);
// Frees every slot and forgets the growth.
void pid_db_reset();

// The slot below the last that holds pid, else the first free one below
// the last; when there is none, the overflow warning and the last slot, or,
// in a growing table, a slot past the others. Changes no slot's fields.
int pid_db_claim(int pid);

// Stores word as the slot's command name, cut to its first 31 bytes.
void pid_db_set_cmd(pid_db_entry *slot, const char *word);

// The slot holding pid, or -1.
int pid_db_find(int pid);

// Frees the first slot holding pid and returns it, its other fields intact;
// -1 when no slot holds pid.
int pid_db_release(int pid);

// Seconds from start to now; the clock reading made goes to *now.
double elapsed_seconds(os::timeval start, os::timeval *now);
// Seconds from start to end.
double seconds_between(os::timeval start, os::timeval end);
