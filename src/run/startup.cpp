// Start-up and registration of every watch of the run.
#include "run/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <err.h>
#include <initializer_list>

#include <unordered_map>
#include <vector>

#include "procdb/pid_db.h"
#include "report/lines/exit_report.h"
#include "report/lines/filters.h"
#include "run/settings.h"
#include "common/say.h"

namespace {

void register_one(int16_t filter, int ident, uint32_t fflags)
{
    struct os::kevent change = {};
    change.ident = static_cast<uintptr_t>(static_cast<intptr_t>(ident));
    change.filter = filter;
    change.flags = os::EV_ADD;
    change.fflags = fflags;
    if (os::kevent(run_state.kq, &change, 1, nullptr, 0) == -1)
        err(1, "kevent");
}

// Every process but pid 0 and zombies: pid 1 and the kernel's own processes
// too, so that what they start later (services, the kernel's helpers) is
// followed.
bool suitable(const os::kinfo_proc &kp)
{
    return kp.ki_pid != 0 && kp.ki_stat != os::SZOMB;
}

// The generation of each process of a snapshot below root_pid (the root
// 0; in whole-system scope, a process at the top of the tree 0), or -1
// for one not below it.
std::vector<int> snapshot_depths(const os::kinfo_proc *procs, int count)
{
    constexpr int UNKNOWN = -2;
    constexpr int ON_PATH = -3;
    std::unordered_map<int, int> index;
    for (int i = 0; i < count; i++)
        index[procs[i].ki_pid] = i;
    std::vector<int> depth(static_cast<size_t>(count), UNKNOWN);
    std::vector<int> path;
    for (int i = 0; i < count; i++) {
        // Up the parent links to a process placed already, the root or the
        // top; a loop or a parent missing from the snapshot places the
        // path below nothing.
        path.clear();
        int at = i;
        int d;
        for (;;) {
            int &here = depth[static_cast<size_t>(at)];
            if (here == ON_PATH) {
                d = -1;
                break;
            }
            if (here != UNKNOWN) {
                d = here;
                break;
            }
            const os::kinfo_proc &kp = procs[at];
            if (kp.ki_pid == procdb_settings.root_pid) {
                d = here = 0;
                break;
            }
            auto up = index.find(kp.ki_ppid);
            if (kp.ki_ppid == 0 || up == index.end()) {
                d = here = kp.ki_ppid == 0 && whole_system_scope() ? 0 : -1;
                break;
            }
            here = ON_PATH;
            path.push_back(at);
            at = up->second;
        }
        for (size_t k = path.size(); k-- > 0;) {
            d = d >= 0 ? d + 1 : -1;
            depth[static_cast<size_t>(path[k])] = d;
        }
    }
    return depth;
}

// One snapshot, one registration call for the processes whose depth is at
// least from (-1: every one). Returns the call's errno, 0 on success.
int watch_snapshot(const os::kinfo_proc *procs, int count, const std::vector<int> &depth, int from)
{
    auto *changes = static_cast<struct os::kevent *>(calloc(count, sizeof(struct os::kevent)));
    if (!changes)
        err(1, "calloc");
    for (int i = 0; i < count; i++) {
        if (!suitable(procs[i]) || depth[static_cast<size_t>(i)] < from)
            continue;
        changes[i].ident = static_cast<uintptr_t>(static_cast<intptr_t>(procs[i].ki_pid));
        changes[i].filter = os::EVFILT_PROC;
        changes[i].flags = os::EV_ADD;
        changes[i].fflags = os::NOTE_EXIT | os::NOTE_EXEC | os::NOTE_TRACK;
    }
    int failure = 0;
    // A process that ended since the snapshot is no news: the caller takes
    // a new snapshot.
    if (os::kevent(run_state.kq, changes, count, nullptr, 0) == -1) {
        failure = errno;
        if (failure != ESRCH)
            warn("kevent ALL");
    }
    free(changes);
    return failure;
}

} // namespace

void start_command(char *argv[], int first)
{
    run_settings.root_pid = os::fork();
    if (run_settings.root_pid == -1)
        err(1, "fork");
    if (run_settings.root_pid == 0) {
        os::execvp(argv[first], &argv[first]);
        // As shells report it: 127 for a command not found, 126 for one
        // that cannot be run.
        int status = errno == ENOENT ? 127 : 126;
        warn("execvp");
        exit(status);
    }
    run_settings.command = true;
}

bool watch_existing_processes()
{
    bool whole = whole_system_scope();
    bool depths_needed = !whole || run_settings.every_end;
    // A process that ends between the snapshot and the registration makes
    // the call fail with ESRCH: take a new snapshot. Renewing the watches
    // that the failed attempt made does no harm.
    for (;;) {
        int count;
        const os::kinfo_proc *procs = os::kvm_getprocs(run_state.kd, os::KERN_PROC_ALL, 0, &count);
        if (!procs) {
            say("kvm_getprocs ALL: %s", os::kvm_geterr(run_state.kd));
            return false;
        }
        std::vector<int> depth = depths_needed ? snapshot_depths(procs, count)
                                               : std::vector<int>(static_cast<size_t>(count), 0);
        // The whole system: every suitable process; a process's tree: the
        // root's descendants, the root being watched already.
        if (watch_snapshot(procs, count, depth, whole ? -1 : 1) == ESRCH)
            continue;
        if (run_settings.every_end) {
            for (int i = 0; i < count; i++) {
                int d = depth[static_cast<size_t>(i)];
                if (!suitable(procs[i]) || d < 0)
                    continue;
                char **argv = os::kvm_getargv(run_state.kd, &procs[i], 0);
                report_existing(procs[i].ki_pid, d, procs[i].ki_start,
                                argv && argv[0] ? argv[0] : "", &procs[i]);
            }
        }
        return true;
    }
}

void watch_root()
{
    // First without exit notes, so that a root that has already ended, or
    // is a zombie, is refused; then with them, so that the end of each
    // watched process frees its slot.
    register_one(os::EVFILT_PROC, run_settings.root_pid, os::NOTE_EXEC | os::NOTE_TRACK);
    register_one(os::EVFILT_PROC, run_settings.root_pid,
                 os::NOTE_EXIT | os::NOTE_EXEC | os::NOTE_TRACK);
}

int start_up(int argc, char *argv[], int first)
{
    const bool whole_system = first == argc && run_settings.root_pid == 1;
    os::kqueue_will_watch(whole_system);
    if (run_settings.failed_execs)
        os::kqueue_will_watch_failed_execs();
    run_state.kq = os::kqueue();
    if (run_state.kq == -1) {
        int e = errno;
        warn("kqueue");
        os::explain_kqueue_failure(whole_system, e);
        exit(1);
    }
    run_state.kd = os::kvm_openfiles(nullptr, nullptr, nullptr, os::OPEN_READONLY, nullptr);
    if (!run_state.kd)
        err(1, "kvm_open");
    os::kvm_will_ask_identity(identity_wanted());
    os::kvm_will_ask(run_settings.show_env,
                     run_settings.show_cgroup || run_settings.journal || identity_wanted(),
                     run_settings.show_cwd || run_settings.timeline_path, run_settings.full_path);
    std::vector<uint32_t> users = users_shown();
    os::kvm_will_show_users(users.data(), users.size());
    pid_db_grow(run_settings.every_end);
    if (first != argc) {
        // In place before the command's process exists, so its end is seen.
        register_one(os::EVFILT_SIGNAL, os::SIGNO_CHLD, 0);
        start_command(argv, first);
        // The terminal's stop is the command's to take or to handle: the
        // tool stops when the command does, not before it, so the shell
        // sees the job stop when the command has.
        os::signal(os::SIGNO_TSTP, os::SIGNAL_IGNORE);
    }
    // The signals that end the run, noted in the queue so that the run ends
    // as on SIGINT, its output drained and its timeline written. SIGHUP is
    // log rotation's with -o, and ends the run without it.
    for (int signo : {os::SIGNO_INT, os::SIGNO_TERM, os::SIGNO_QUIT, os::SIGNO_HUP}) {
        os::signal(signo, os::SIGNAL_IGNORE);
        register_one(os::EVFILT_SIGNAL, signo, 0);
    }
    if (run_settings.every_end && run_settings.command) {
        os::timeval now;
        os::gettimeofday(&now);
        report_existing(run_settings.root_pid, 0, now, argv[first], nullptr);
    }
    if (whole_system_scope())
        return watch_existing_processes() ? 0 : -1;
    watch_root();
    // In a process's tree, the descendants it has already are watched too.
    if (!run_settings.command)
        return watch_existing_processes() ? 0 : -1;
    return 0;
}
