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
    // Its end is still told, under no name: what it runs is not known.
    if (report_settings.every_end) {
        pid_db_entry *slot = pid_db_slot(pid_db_claim(line.pid));
        if (slot->pid != line.pid) {
            slot->pid = line.pid;
            os::gettimeofday(&slot->start);
        }
        slot->depth = line.depth;
        slot->inherited = false;
        pid_db_set_cmd(slot, "");
    }
    line.kind = line_kind::unreadable;
    line.time = exec_time(kp);
    line.failed_call = what;
    line.error = saved;
    write_line(line);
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
        line_record reexec;
        reexec.kind = line_kind::execed;
        reexec.pid = pid;
        reexec.depth = line.depth;
        reexec.time = line.time;
        reexec.command = slot->cmd;
        reexec.run_time = seconds_between(slot->start, at);
        write_line(reexec);
        slot->start = at;
    } else {
        slot->pid = pid;
        slot->depth = line.depth;
        slot->start = kp.ki_start;
    }
    return slot;
}

// The facts the options ask for, and those the timeline keeps; the command
// word last, as -l makes it the executable's path.
void gather_facts(line_record &line, const os::kinfo_proc &kp)
{
    bool timeline = run_output.timeline != nullptr;
    line.ppid = kp.ki_ppid;
    line.uid = kp.ki_uid;
    if ((line.with_user = report_settings.show_user) || timeline)
        line.user = user_name(line.uid);
    line.with_cgroup = report_settings.show_cgroup;
    if (line.with_cgroup || report_settings.journal)
        line.cgroup = control_group(line.pid);
    if (line.cgroup && report_settings.journal)
        line.unit = unit_of(*line.cgroup);
    if ((line.with_cwd = report_settings.show_cwd) || timeline)
        line.cwd = working_directory(line.pid);
    if ((line.with_exe = report_settings.full_path))
        line.exe = executable_path(line.pid);
    if ((line.with_env = report_settings.show_env))
        line.env = copied(os::kvm_getenvv(run_state.kd, &kp, 0));
    line.command = line.exe ? *line.exe : line.argv[0];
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
    line.time = exec_time(&record);
    pid_db_entry *slot = nullptr;
    if (!report_settings.flat || report_settings.timing || report_settings.every_end)
        slot = claim_slot(line, record);
    gather_facts(line, record);
    if (slot)
        pid_db_set_cmd(slot, line.command.c_str());
    if (run_output.timeline)
        timeline_exec(line);
    write_line(line);
}
