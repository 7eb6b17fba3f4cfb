// The pid table: a fixed array searched from the front, with an overflow slot.
#include "procdb/pid_db.h"
#include "common/say.h"

#include <cstdio>
#include <cstring>
#include <vector>

pid_db_entry pid_db[PID_DB_SIZE];

namespace {
constexpr int OVERFLOW_SLOT = PID_DB_SIZE - 1;

bool growing = false;
// Slots PID_DB_SIZE and on, in a growing table.
std::vector<pid_db_entry> beyond;
} // namespace

void pid_db_grow(bool grow)
{
    growing = grow;
}

pid_db_entry *pid_db_slot(int s)
{
    return s < PID_DB_SIZE ? &pid_db[s] : &beyond[static_cast<size_t>(s - PID_DB_SIZE)];
}

void pid_db_reset()
{
    for (pid_db_entry &e : pid_db)
        e = pid_db_entry{};
    beyond.clear();
    growing = false;
}

// A process keeps its own slot even when a free one lies before it, so that
// a pid never holds two slots: its re-exec finds its slot, and no stale
// slot is left to speak for a later process with the same pid.
int pid_db_claim(int pid)
{
    int free_slot = -1;
    // A growing table has no overflow slot: the last one is a slot as
    // the others.
    int end = growing ? PID_DB_SIZE : OVERFLOW_SLOT;
    for (int i = 0; i < end; i++) {
        if (pid_db[i].pid == pid)
            return i;
        if (pid_db[i].pid == 0 && free_slot == -1)
            free_slot = i;
    }
    if (growing) {
        for (size_t i = 0; i < beyond.size(); i++) {
            if (beyond[i].pid == pid)
                return PID_DB_SIZE + static_cast<int>(i);
            if (beyond[i].pid == 0 && free_slot == -1)
                free_slot = PID_DB_SIZE + static_cast<int>(i);
        }
        if (free_slot == -1) {
            beyond.push_back(pid_db_entry{});
            free_slot = PID_DB_SIZE + static_cast<int>(beyond.size()) - 1;
        }
    }
    if (free_slot != -1)
        return free_slot;
    say("warning: pid_db of size %d overflowed", PID_DB_SIZE);
    return OVERFLOW_SLOT;
}

void pid_db_set_cmd(pid_db_entry *slot, const char *word)
{
    size_t n = strnlen(word, sizeof slot->cmd - 1);
    memcpy(slot->cmd, word, n);
    slot->cmd[n] = '\0';
}

int pid_db_find(int pid)
{
    for (int i = 0; i < PID_DB_SIZE; i++)
        if (pid_db[i].pid == pid)
            return i;
    for (size_t i = 0; i < beyond.size(); i++)
        if (beyond[i].pid == pid)
            return PID_DB_SIZE + static_cast<int>(i);
    return -1;
}

int pid_db_release(int pid)
{
    int s = pid_db_find(pid);
    if (s >= 0)
        pid_db_slot(s)->pid = 0;
    return s;
}

double elapsed_seconds(os::timeval start, os::timeval *now)
{
    os::gettimeofday(now);
    return seconds_between(start, *now);
}

double seconds_between(os::timeval start, os::timeval end)
{
    int64_t sec = end.tv_sec - start.tv_sec;
    int64_t usec = end.tv_usec - start.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return static_cast<double>(usec) / 1000000.0 + static_cast<double>(sec);
}
