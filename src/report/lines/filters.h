// Which processes' lines the run writes: -n and -N test the command word,
// -U the user, -g the control group or its unit. Kinds combine with "and",
// one kind given more than once with "or"; with no filter every line is
// written. The filters choose lines only: every process is still watched
// and placed at its depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/lines/line_record.h"

// Makes the filters the settings name, forgetting any made before; on a bad
// one, says what is wrong and what to write, and returns false.
bool filters_prepare();

// The users -U names, in the order given (empty: every user).
std::vector<uint32_t> users_shown();

// Whether a kind of filter was given.
bool filters_by_user();
bool filters_by_group();
bool filters_by_name();

// Each true when the fact passes its kind (and when the kind was not given).
bool user_chosen(uint32_t uid);
bool group_chosen(const read_text &cgroup);
// command: the command word of a line; its base name is tested.
bool name_chosen(const std::string &command);
