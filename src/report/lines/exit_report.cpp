// Describing a process's end as a line, from the slot the process held.
#include "report/lines/exit_report.h"

#include "common/run_state.h"
#include "procdb/pid_db.h"
#include "report/lines/filters.h"
#include "report/lines/line_record.h"
#include "report/output/line_output.h"
#include "report/lines/process_facts.h"
#include "report/report_settings.h"

namespace {

bool known(os::timeval t)
{
    return t.tv_sec != 0 || t.tv_usec != 0;
}

os::timeval or_now(os::timeval t)
{
    return known(t) ? t : time_now();
}

// A slot for pid with an image it did not exec itself.
void hold_inherited(int pid, int depth, os::timeval start, const char *command, bool hidden)
{
    pid_db_entry *slot = pid_db_slot(pid_db_claim(pid));
    slot->pid = pid;
    slot->depth = depth;
    slot->start = start;
    slot->inherited = true;
    slot->hidden = hidden;
    slot->boot_start = 0;
    pid_db_set_cmd(slot, command ? command : "");
}

// Whether the filters choose a process that was there before the run, by
// what it runs now.
bool existing_chosen(int pid, const char *command, const os::kinfo_proc *record)
{
    if (!name_chosen(command ? command : ""))
        return false;
    if (filters_by_user()) {
        int count;
        const os::kinfo_proc *kp =
            record ? record : os::kvm_getprocs(run_state.kd, os::KERN_PROC_PID, pid, &count);
        if (!kp || !user_chosen(kp->ki_uid))
            return false;
    }
    return !filters_by_group() || group_chosen(control_group(pid));
}

} // namespace

void report_exit(int pid, const process_end &end, os::timeval when)
{
    int s = pid_db_release(pid);
    if (s < 0 || !(report_settings.timing || report_settings.every_end))
        return;
    if (pid_db_slot(s)->hidden)
        return;
    // The slot is free again but keeps its fields until the next claim,
    // which cannot come before this line is written.
    const pid_db_entry *slot = pid_db_slot(s);
    line_record line;
    line.kind = line_kind::exit;
    line.pid = pid;
    line.depth = slot->depth;
    line.command = slot->cmd;
    line.end = end;
    line.run_time = seconds_between(slot->start, or_now(when));
    line.time = time_now();
    if ((line.with_identity = identity_wanted()))
        line.identity.id = process_id_of(pid, slot->boot_start);
    write_line(line);
}

void report_child(int pid, int parent, os::timeval when)
{
    int s = parent > 0 ? pid_db_find(parent) : -1;
    if (s < 0)
        return;
    // Copied before the claim, which may move the table.
    pid_db_entry creator = *pid_db_slot(s);
    hold_inherited(pid, creator.depth + 1, or_now(when), creator.cmd, creator.hidden);
}

void report_existing(int pid, int depth, os::timeval start, const char *command,
                     const os::kinfo_proc *record)
{
    hold_inherited(pid, depth, start, command, !existing_chosen(pid, command, record));
}
