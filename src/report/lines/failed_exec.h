// Lines for failed exec calls (-F). A program searched for along PATH is
// tried in one directory after another, each try a failed call until one
// succeeds: so each process keeps its latest failure pending, and a line is
// written only once it is clear the words were not run after all.
#pragma once

#include <string>
#include <vector>

// Whether pid has a failed exec not yet written.
bool failed_exec_pending(int pid);

// pid's exec call failed (its note came): the failure becomes pid's pending
// one, and one pending before it with other words is written.
void note_failed_exec(int pid);
// pid exec'd with argv (null when its words could not be read): a pending
// failure of the same words (or of a script its interpreter now runs) was a
// try on the way, and is dropped; one of other words is written.
void failed_exec_then_exec(int pid, const std::vector<std::string> *argv);
// pid ended: its pending failure is written.
void failed_exec_then_end(int pid);
// The run ends: every pending failure is written, oldest first.
void write_pending_failed_execs();
// Drops every pending failure unwritten, for a new run.
void failed_execs_reset();
