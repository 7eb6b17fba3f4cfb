// Describing an exec as a line: the process's record and arguments, and the
// facts the options ask for, each asked of the system once into the line's
// record (the layer answers from what it recorded at the exec, where its
// source records that); the printers and the timeline read the record alone.
#include "report/lines/exec_report.h"

#include <cerrno>
#include <err.h>

#include "procdb/depth.h"
#include "procdb/pid_db.h"
#include "report/lines/failed_exec.h"
#include "report/lines/filters.h"
#include "report/lines/line_record.h"
#include "report/output/line_output.h"
#include "report/output/run_output.h"
#include "report/lines/process_facts.h"
#include "report/timeline/timeline.h"
#include "procdb/procdb_settings.h"
#include "common/run_state.h"
#include "report/report_settings.h"

namespace {

// A process that could not be read still ends the line it would have
// started; in JSON Lines its object says what failed.
void unreadable(line_record &line, const os::kinfo_proc *kp, const char *what)
{
    int saved = errno;
    // What it runs cannot be tested by -n or -N: then no line, and none for
    // its end; the warning still says an exec went unread.
    bool untestable = filters_by_name();
    // Its end is still told, under no name: what it runs is not known.
    if (report_settings.every_end) {
        pid_db_entry *slot = pid_db_slot(pid_db_claim(line.pid));
        if (slot->pid != line.pid) {
            slot->pid = line.pid;
            os::gettimeofday(&slot->start);
        }
        slot->depth = line.depth;
        slot->inherited = false;
        slot->hidden = untestable;
        pid_db_set_cmd(slot, "");
        slot->boot_start = kp ? kp->boot_start : 0;
    }
    if (!untestable) {
        line.kind = line_kind::unreadable;
        line.time = exec_time(kp);
        if ((line.with_identity = identity_wanted()) && kp)
            line.identity.id = process_id_of(line.pid, kp->boot_start);
        line.failed_call = what;
        line.error = saved;
        write_line(line);
    }
    errno = saved;
    warn("%s", what);
}

// Fills or renews pid's slot; in the timing mode a second exec of the slot's
// holder first gets the re-exec line for the image it replaces.
pid_db_entry *claim_slot(const line_record &line, const os::kinfo_proc &kp)
{
    int pid = line.pid;
    pid_db_entry *slot = pid_db_slot(pid_db_claim(pid));
    bool replaces_own = slot->pid == pid && !slot->inherited;
    slot->inherited = false;
    if (report_settings.timing && replaces_own) {
        // The image it replaces ended at the exec, where the platform
        // knows when that was; else now.
        os::timeval at = kp.ki_exectime;
        if (at.tv_sec == 0 && at.tv_usec == 0)
            os::gettimeofday(&at);
        // Its line follows the exec line of that image, if there was one.
        if (!slot->hidden) {
            line_record reexec;
            reexec.kind = line_kind::execed;
            reexec.pid = pid;
            reexec.depth = line.depth;
            reexec.time = line.time;
            reexec.command = slot->cmd;
            reexec.run_time = seconds_between(slot->start, at);
            if ((reexec.with_identity = identity_wanted()))
                reexec.identity.id = process_id_of(pid, slot->boot_start);
            write_line(reexec);
        }
        slot->start = at;
    } else {
        slot->pid = pid;
        slot->depth = line.depth;
        slot->start = kp.ki_start;
    }
    return slot;
}

// The facts the options ask for, and those the timeline keeps, past the
// command word and the control group, which the filters have read.
void gather_facts(line_record &line, const os::kinfo_proc &kp)
{
    bool timeline = run_output.timeline != nullptr;
    if ((line.with_user = report_settings.show_user) || timeline)
        line.user = user_name(line.uid);
    line.with_cgroup = report_settings.show_cgroup;
    if (line.cgroup && report_settings.journal)
        line.unit = unit_of(*line.cgroup);
    if ((line.with_cwd = report_settings.show_cwd) || timeline)
        line.cwd = working_directory(line.pid);
    if ((line.with_env = report_settings.show_env))
        line.env = copied(os::kvm_getenvv(run_state.kd, &kp, 0));
    if ((line.with_identity = identity_wanted())) {
        if (!line.cgroup)
            line.cgroup = control_group(line.pid);
        gather_identity(line.identity, kp, line.cgroup);
    }
}

bool uses_slots()
{
    return !report_settings.flat || report_settings.timing || report_settings.every_end;
}

// An exec the filters pass over: no line, and none for the end of its
// image; the slot still changes hands, so the image before it is told.
void pass_over(const line_record &line, const os::kinfo_proc &kp)
{
    if (!uses_slots())
        return;
    pid_db_entry *slot = claim_slot(line, kp);
    slot->hidden = true;
    slot->boot_start = kp.boot_start;
    pid_db_set_cmd(slot, line.command.c_str());
}

} // namespace

void report_exec(int pid)
{
    line_record line;
    line.pid = pid;
    process_place place;
    line.depth = process_depth(pid, &place);
    if (line.depth < 0)
        return;
    // The walk read the process's record first; the system's answer lasts
    // only until its next question, and the walk kept a copy.
    const os::kinfo_proc &record = place.record;
    line.ancestors = std::move(place.ancestors);
    line.ppid = record.ki_ppid;
    line.uid = record.ki_uid;
    line.time = exec_time(&record);
    // What the record and the control group can choose is chosen before
    // the words are read.
    if (report_settings.show_cgroup || report_settings.journal || filters_by_group())
        line.cgroup = control_group(pid);
    if (!user_chosen(line.uid) || !group_chosen(line.cgroup)) {
        // A failed exec before it waits to learn whether this one carried
        // it out: only then are the words read.
        if (failed_exec_pending(pid)) {
            std::optional<std::vector<std::string>> words =
                copied(os::kvm_getargv(run_state.kd, &record, 0));
            failed_exec_then_exec(pid, words ? &*words : nullptr);
        }
        pass_over(line, record);
        return;
    }
    std::optional<std::vector<std::string>> argv =
        copied(os::kvm_getargv(run_state.kd, &record, 0));
    failed_exec_then_exec(pid, argv ? &*argv : nullptr);
    if (!argv) {
        unreadable(line, &record, "kvm_getargv");
        return;
    }
    line.argv = std::move(*argv);
    if (line.argv.empty())
        line.argv.emplace_back();
    if ((line.with_exe = report_settings.full_path))
        line.exe = executable_path(pid);
    line.command = line.exe ? *line.exe : line.argv[0];
    if (!name_chosen(line.command)) {
        pass_over(line, record);
        return;
    }
    pid_db_entry *slot = nullptr;
    if (uses_slots()) {
        slot = claim_slot(line, record);
        slot->hidden = false;
        slot->boot_start = record.boot_start;
        pid_db_set_cmd(slot, line.command.c_str());
    }
    gather_facts(line, record);
    if (run_output.timeline)
        timeline_exec(line);
    write_line(line);
}
