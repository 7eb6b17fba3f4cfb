// The facts of a process that the optional fields of a line show, asked of
// the system once, when the line's record is made.
#pragma once

#include <cstdint>

#include "report/lines/line_record.h"

// The account name of uid, or nothing when it has none.
read_text user_name(uint32_t uid);

// The path of the control group pid was in at its exec, or nothing when it
// cannot be read.
read_text control_group(int pid);

// The systemd unit a control group path names: its last part that is a
// service's or a scope's (.../nginx.service), else nothing.
read_text unit_of(const std::string &cgroup);

// pid's working directory, or nothing when it cannot be read.
read_text working_directory(int pid);

// The full path of pid's executable, or nothing when it cannot be read.
read_text executable_path(int pid);

// The time of the exec being reported: the system's record of it, or now.
os::timeval exec_time(const os::kinfo_proc *kp);

// Now, on the clock of gettimeofday.
os::timeval time_now();

// A vector of the system's, null-terminated, copied; nothing for null.
std::optional<std::vector<std::string>> copied(char *const *words);
