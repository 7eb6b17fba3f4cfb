// Waiting for notes and handing each to its report.
#include "run/event_loop.h"

#include "procdb/pid_db.h"
#include "report/lines/exec_report.h"
#include "report/lines/exit_report.h"
#include "report/lines/failed_exec.h"
#include "report/output/flush.h"
#include "report/timeline/timeline.h"
#include "run/settings.h"

namespace {

// Every scope is told of every watched process's end, so that its slot is
// freed and a later process with the same pid starts afresh. Exit lines are
// written for those ends in whole-system scope, or in every scope with -x;
// the command's own end is reported when it is reaped.
void process_ended(int pid, int status, os::timeval when)
{
    failed_exec_then_end(pid);
    if (run_settings.command && pid == run_settings.root_pid)
        return;
    process_end end = end_of(status);
    if (run_output.timeline)
        timeline_end(pid, end, when);
    if (whole_system_scope() || run_settings.every_end)
        report_exit(pid, end, when);
    else
        pid_db_release(pid);
}

// The status the tool ends with: the command's exit status, or 128 plus the
// number of the signal that ended it, as shells report it.
int status_of_command(const process_end &end)
{
    return end.signaled ? 128 + end.code : end.code;
}

void dispatch(const struct os::kevent &note)
{
    if (note.filter == os::EVFILT_PROC) {
        int pid = static_cast<int32_t>(static_cast<uint32_t>(note.ident));
        // Its creation comes first; the creator is in data unless the note
        // tells of the end too.
        if ((note.fflags & os::NOTE_CHILD) && !(note.fflags & os::NOTE_EXIT) &&
            run_settings.every_end)
            report_child(pid, static_cast<int32_t>(static_cast<uint32_t>(note.data)), note.when);
        // A process that exec'd and ended before its note was read gets
        // the exit report only.
        if (note.fflags & os::NOTE_EXIT)
            process_ended(pid, static_cast<int32_t>(static_cast<uint32_t>(note.data)), note.when);
        else if (note.fflags & os::NOTE_EXEC)
            report_exec(pid);
        else if (note.fflags & os::NOTE_EXEC_FAILED)
            note_failed_exec(pid);
    } else if (note.filter == os::EVFILT_SIGNAL) {
        int signo = static_cast<int>(note.ident);
        if (signo == os::SIGNO_CHLD)
            reap_children();
        else if (signo == os::SIGNO_HUP && run_settings.output_path)
            reopen_output();
        else if (signo == os::SIGNO_INT || signo == os::SIGNO_TERM || signo == os::SIGNO_QUIT ||
                 signo == os::SIGNO_HUP)
            run_state.quit = run_output.interrupted = true;
    } else if (note.filter == os::EVFILT_OUTPUT) {
        output_write_failed(static_cast<int>(note.data));
    }
}

} // namespace

void reap_children()
{
    int status;
    int pid;
    while ((pid = os::waitpid(-1, &status, os::WAIT_NOHANG | os::WAIT_UNTRACED)) > 0) {
        // A command that stops stops the tool with it, as the shell's job
        // control expects of the job it waits for; continued, the tool
        // continues the command.
        if (os::wifstopped(status)) {
            if (pid == run_settings.root_pid && os::process_stopped(pid)) {
                os::stop_as(os::wstopsig(status));
                os::kill(pid, os::SIGNO_CONT);
            }
            continue;
        }
        failed_exec_then_end(pid);
        process_end end = end_of(status);
        if (run_output.timeline)
            timeline_end(pid, end, os::timeval{});
        if (run_settings.timing || run_settings.every_end)
            report_exit(pid, end);
        if (pid == run_settings.root_pid) {
            run_state.quit = true;
            run_state.exit_status = status_of_command(end);
        }
    }
}

namespace {

// The run ends with the command, on a signal that ends it, or once the
// output has failed.
bool run_ends()
{
    return run_state.quit || run_output.failed;
}

} // namespace

void event_loop()
{
    struct os::kevent events[EVENT_BATCH];
    while (!run_ends()) {
        int n = os::kevent(run_state.kq, nullptr, 0, events, EVENT_BATCH);
        for (int i = 0; i < n; i++) {
            dispatch(events[i]);
            if (run_ends())
                return;
        }
    }
}
