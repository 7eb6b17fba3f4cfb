// The scripted kernel: implements the platform seam over fake::k.
#include "fake_platform.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "procdb/pid_db.h"
#include "report/timeline/timeline.h"
#include "report/lines/failed_exec.h"
#include "run/settings.h"

namespace fake {

// The one scripted kernel. Every os:: function here reads it or records into it; tests set its
// fields before calling the logic and check them afterwards.
kernel k;

// Also clears the program's own global state, and sets optind to 0 so the next getopt parse starts
// over.
void reset()
{
    k = kernel{};
    run_settings_reset();
    pid_db_reset();
    timeline_reset();
    failed_execs_reset();
    optind = 0;
}

// Creates or replaces the entry at pid with a blank process and returns it, so the test can set
// further fields.
process &add(int pid, int ppid, std::vector<std::string> argv)
{
    process &p = k.procs[pid];
    p = process{};
    p.pid = pid;
    p.ppid = ppid;
    p.argv = std::move(argv);
    return p;
}

struct os::kevent proc_note(int pid, uint32_t fflags, int status)
{
    struct os::kevent note = {};
    note.ident = static_cast<uintptr_t>(pid);
    note.filter = os::EVFILT_PROC;
    note.fflags = fflags;
    note.data = status;
    return note;
}

struct os::kevent signal_note(int signo)
{
    struct os::kevent note = {};
    note.ident = static_cast<uintptr_t>(signo);
    note.filter = os::EVFILT_SIGNAL;
    return note;
}

// Queues f for exec_failure_of and returns the NOTE_EXEC_FAILED note that leads the logic to ask
// for it. Several failures for one pid are handed out in the order they were added.
struct os::kevent failure_note(int pid, failure f)
{
    k.failures[pid].push_back(std::move(f));
    return proc_note(pid, os::NOTE_EXEC_FAILED);
}

namespace {

// Storage that the seam's contracts say stays valid until the next call.
std::vector<os::kinfo_proc> records;
// Backing for the vectors that vector_of returns. Each call clears them, so a returned vector
// holds only until the next argv, environment or failure query.
std::vector<std::vector<char>> words;
std::vector<char *> vector_out;
os::passwd passwd_out;
std::string passwd_name;
// Only its address is used, as a non-null kvm handle.
int kd_storage;

// Copies only the fields a test can script; every other field stays zero.
os::kinfo_proc record_of(const process &p)
{
    os::kinfo_proc kp = {};
    kp.ki_pid = p.pid;
    kp.ki_ppid = p.ppid;
    kp.ki_uid = p.uid;
    kp.ki_start = p.start;
    kp.ki_exectime = p.exec_time;
    kp.ki_stat = p.stat;
    kp.ki_sid = p.identity.ki_sid;
    kp.ki_tdev = p.identity.ki_tdev;
    kp.ki_jid = p.identity.ki_jid;
    memcpy(kp.ki_login, p.identity.ki_login, sizeof kp.ki_login);
    kp.login_uid = p.identity.login_uid;
    kp.ns_pid = p.identity.ns_pid;
    kp.boot_start = p.identity.boot_start;
    return kp;
}

// Each word is copied with its NUL, and the array ends with nullptr as argv does.
char **vector_of(const std::vector<std::string> &strings)
{
    words.clear();
    vector_out.clear();
    for (const std::string &s : strings)
        words.emplace_back(s.c_str(), s.c_str() + s.size() + 1);
    for (std::vector<char> &w : words)
        vector_out.push_back(w.data());
    vector_out.push_back(nullptr);
    return vector_out.data();
}

const process *find(int pid)
{
    auto it = k.procs.find(pid);
    return it == k.procs.end() ? nullptr : &it->second;
}

// Applies one change as the kernel would; an errno on failure.
int apply(const struct os::kevent &change)
{
    // A change with filter 0 is accepted and not recorded.
    if (change.filter == 0)
        return 0;
    if (change.filter == os::EVFILT_PROC) {
        const process *p = find(static_cast<int>(change.ident));
        if (!p)
            return ESRCH;
        // A zombie accepts only a change that includes NOTE_EXIT; any other change fails with
        // ESRCH, as for a missing pid.
        if (p->stat == os::SZOMB && !(change.fflags & os::NOTE_EXIT))
            return ESRCH;
    }
    k.watches.push_back(change);
    return 0;
}

int apply_changes(const struct os::kevent *changes, int n)
{
    k.queries.change_calls++;
    k.change_sizes.push_back(n);
    // Each call takes one scripted outcome. A non-zero errno fails the whole call before any
    // change is applied, a zero lets it proceed, and an empty queue lets every call proceed.
    if (!k.change_errnos.empty()) {
        int e = k.change_errnos.front();
        k.change_errnos.pop_front();
        if (e) {
            errno = e;
            return -1;
        }
    }
    // The first change that fails ends the call with its errno; earlier changes of the same call
    // stay recorded in k.watches.
    for (int i = 0; i < n; i++) {
        int e = apply(changes[i]);
        if (e) {
            errno = e;
            return -1;
        }
    }
    return 0;
}

int wait_for_notes(struct os::kevent *events, int nevents)
{
    k.queries.waits++;
    // A wait nobody scripted fails the test and hands back an interrupt signal note in place of a
    // batch.
    if (k.batches.empty()) {
        ADD_FAILURE() << "the logic waited for a note that the test did not script";
        events[0] = signal_note(os::SIGNO_INT);
        return 1;
    }
    // The hook runs just before the batch is taken, so a test can change k at that moment.
    if (k.before_wait)
        k.before_wait();
    std::vector<struct os::kevent> batch = k.batches.front();
    k.batches.pop_front();
    EXPECT_LE(static_cast<int>(batch.size()), nevents);
    for (size_t i = 0; i < batch.size(); i++)
        events[i] = batch[i];
    return static_cast<int>(batch.size());
}

// Indexed by signal number: the SIGNO_ constants below are the positions of their names, for
// example 2 gives "INT".
const char *const signal_names[] = {
    "Signal 0", "HUP", "INT",  "QUIT", "ILL",    "TRAP", "ABRT",  "EMT",  "FPE",  "KILL", "BUS",
    "SEGV",     "SYS", "PIPE", "ALRM", "TERM",   "URG",  "STOP",  "TSTP", "CONT", "CHLD", "TTIN",
    "TTOU",     "IO",  "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "INFO", "USR1", "USR2",
};

} // namespace
} // namespace fake

namespace os {

using fake::k;

const int SIGNO_CHLD = 20;
const int SIGNO_INT = 2;
const int SIGNO_TSTP = 18;
const int SIGNO_CONT = 19;
const int SIGNO_HUP = 1;
const int SIGNO_TERM = 15;
const int SIGNO_QUIT = 3;
const int SIGNO_PIPE = 13;
const char *const *const sys_signame = fake::signal_names;
// 32, the number of names in the table.
const int sys_nsig = sizeof fake::signal_names / sizeof fake::signal_names[0];

void kqueue_will_watch(bool whole_system)
{
    k.will_watch_system = whole_system;
}

// Records whether kqueue_will_watch came before this call, so tests can check that order; a
// non-zero kqueue_errno makes the call fail with it.
int kqueue()
{
    k.watch_told_at_kqueue = k.will_watch_system;
    if (k.kqueue_errno) {
        errno = k.kqueue_errno;
        return -1;
    }
    return 3;
}

// Changes are applied first, and a failed change returns -1 without waiting. With nevents 0 the
// call only registers.
int kevent(int, const struct kevent *changes, int nchanges, struct kevent *events, int nevents)
{
    if (nchanges > 0 && fake::apply_changes(changes, nchanges) == -1)
        return -1;
    if (nevents == 0)
        return 0;
    return fake::wait_for_notes(events, nevents);
}

kvm_t *kvm_openfiles(const char *, const char *, const char *, int, char *)
{
    if (k.kvm_open_errno) {
        errno = k.kvm_open_errno;
        return nullptr;
    }
    return reinterpret_cast<kvm_t *>(&fake::kd_storage);
}

// records is cleared on each call, so the array a previous call returned changes under its holder.
kinfo_proc *kvm_getprocs(kvm_t *, int op, int arg, int *count)
{
    fake::records.clear();
    if (op == KERN_PROC_ALL) {
        k.queries.snapshot++;
        if (k.snapshot_fails)
            return nullptr;
        for (auto it = k.procs.begin(); it != k.procs.end();) {
            fake::records.push_back(fake::record_of(it->second));
            // A process marked this way appears in this snapshot and is then erased, so later
            // queries for its pid fail with ESRCH.
            it = it->second.vanish_after_snapshot ? k.procs.erase(it) : std::next(it);
        }
        *count = static_cast<int>(fake::records.size());
        return fake::records.data();
    }
    k.queries.record++;
    fake::process *p = const_cast<fake::process *>(fake::find(arg));
    // Counts the record queries that succeed. With 2, the first two succeed; the third finds 0,
    // sets fail_record, and it and every later one fail. A negative value never fails.
    if (p && p->records_until_failure >= 0 && p->records_until_failure-- == 0)
        p->fail_record = true;
    if (!p || p->fail_record) {
        errno = ESRCH;
        return nullptr;
    }
    fake::records.push_back(fake::record_of(*p));
    *count = 1;
    return fake::records.data();
}

char **kvm_getargv(kvm_t *, const kinfo_proc *kp, int)
{
    k.queries.argv++;
    const fake::process *p = fake::find(kp->ki_pid);
    if (!p || p->fail_argv) {
        errno = ESRCH;
        return nullptr;
    }
    return fake::vector_of(p->argv);
}

char **kvm_getenvv(kvm_t *, const kinfo_proc *kp, int)
{
    k.queries.env++;
    const fake::process *p = fake::find(kp->ki_pid);
    if (!p || p->fail_env) {
        errno = ESRCH;
        return nullptr;
    }
    return fake::vector_of(p->env);
}

void kvm_will_show_users(const uint32_t *uids, size_t count)
{
    k.will_show_users.assign(uids, uids + count);
}

void kvm_will_ask(bool environment, bool cgroup, bool cwd, bool exe)
{
    k.will_ask_env = environment;
    k.will_ask_cgroup = cgroup;
    k.will_ask_cwd = cwd;
    k.will_ask_exe = exe;
}

const char *kvm_geterr(kvm_t *)
{
    return k.kvm_error.c_str();
}

// Fails as for a missing process when the path and its NUL do not fit in *len; unlike the cgroup
// and path queries, it leaves *len unchanged on success.
int sysctl_proc_cwd(int pid, kinfo_file *kif, size_t *len)
{
    k.queries.cwd++;
    const fake::process *p = fake::find(pid);
    if (!p || p->fail_cwd || p->cwd.size() + 1 > *len) {
        errno = ESRCH;
        return -1;
    }
    memcpy(kif->kf_path, p->cwd.c_str(), p->cwd.size() + 1);
    return 0;
}

int process_cgroup(int pid, char *buf, size_t *len)
{
    k.queries.cgroup++;
    const fake::process *p = fake::find(pid);
    // An empty cgroup counts as none.
    if (!p || p->cgroup.empty() || p->cgroup.size() + 1 > *len) {
        errno = ESRCH;
        return -1;
    }
    memcpy(buf, p->cgroup.c_str(), p->cgroup.size() + 1);
    *len = p->cgroup.size() + 1;
    return 0;
}

int sysctl_proc_pathname(int pid, char *buf, size_t *len)
{
    k.queries.path++;
    const fake::process *p = fake::find(pid);
    if (!p || p->fail_path || p->exe.size() + 1 > *len) {
        errno = ESRCH;
        return -1;
    }
    memcpy(buf, p->exe.c_str(), p->exe.size() + 1);
    *len = p->exe.size() + 1;
    return 0;
}

// getpwuid and getpwnam share passwd_out and passwd_name, so each call overwrites the last result.
// Only getpwuid is counted in k.queries.
passwd *getpwuid(uint32_t uid)
{
    k.queries.passwd++;
    auto it = k.users.find(uid);
    if (it == k.users.end())
        return nullptr;
    fake::passwd_name = it->second;
    fake::passwd_out.pw_name = fake::passwd_name.c_str();
    fake::passwd_out.pw_uid = uid;
    return &fake::passwd_out;
}

passwd *getpwnam(const char *name)
{
    for (const auto &[uid, user] : k.users) {
        if (user == name) {
            fake::passwd_name = user;
            fake::passwd_out.pw_name = fake::passwd_name.c_str();
            fake::passwd_out.pw_uid = uid;
            return &fake::passwd_out;
        }
    }
    return nullptr;
}

int max_processes()
{
    return k.max_processes;
}

// Returns fork_result; 0 sends the caller down its child path, and errno is set only for -1.
int fork()
{
    if (k.fork_result == -1)
        errno = k.fork_errno;
    return k.fork_result;
}

// Always fails, recording the file, so a child path continues with execvp_errno.
int execvp(const char *file, char *const[])
{
    k.execvp_calls.emplace_back(file);
    errno = k.execvp_errno;
    return -1;
}

void signal(int signo, int disposition)
{
    k.signal_calls.emplace_back(signo, disposition);
}

// Ignores pid and options, handing out ended_children in order; 0 when none is left.
int waitpid(int, int *status, int)
{
    if (k.ended_children.empty())
        return 0;
    auto [pid, st] = k.ended_children.front();
    k.ended_children.pop_front();
    *status = st;
    return pid;
}

bool wifsignaled(int status)
{
    return (status & 0x7f) != 0 && (status & 0x7f) != 0x7f && status != 0x13;
}

int wtermsig(int status)
{
    return status & 0x7f;
}

int wexitstatus(int status)
{
    // Bits 8 to 15: 0x0100 gives 1.
    return (status >> 8) & 0xff;
}

bool wifstopped(int status)
{
    // A low byte of 0x7f marks a stop, and the next byte holds the signal: 0x117f gives 17, which
    // names "STOP" in signal_names.
    return (status & 0xff) == 0x7f;
}

int wstopsig(int status)
{
    return (status >> 8) & 0xff;
}

bool process_stopped(int pid)
{
    // Stopped unless the test listed pid in running_again.
    return !k.running_again.count(pid);
}

void stop_as(int signo)
{
    k.stops.push_back(signo);
}

// Only records the call, and always succeeds.
int kill(int pid, int signo)
{
    k.kills.emplace_back(pid, signo);
    return 0;
}

int gettimeofday(timeval *tv)
{
    *tv = k.clock;
    return 0;
}

} // namespace os

namespace os {

void open_standard_descriptors() {}
bool standard_output_was_closed()
{
    return fake::k.stdout_closed;
}

bool stream_is_terminal(FILE *)
{
    return fake::k.output_is_terminal;
}

FILE *background_output(FILE *stream)
{
    return stream;
}

// A failed flush gives -1; otherwise, when giving up, the scripted count of lines left.
long finish_output(FILE *stream, bool give_up)
{
    if (fflush(stream) != 0)
        return -1;
    return give_up ? fake::k.lines_left_at_interrupt : 0;
}

// Flushes, then only records the path; the stream keeps writing where it did.
int reopen_output(FILE *stream, const char *path)
{
    fflush(stream);
    fake::k.reopened.push_back(path);
    return 0;
}

// 0 opens the journal; any other scripted value is returned as the failure.
int journal_open()
{
    return fake::k.journal_open_errno;
}

int journal_send(const journal_field *fields, int n)
{
    // A negative count never fails. A count of n lets n sends through and then fails each later
    // one: with 1, the first send stores its entry and the second fails.
    if (fake::k.journal_sends_until_failure == 0)
        return fake::k.journal_send_errno;
    if (fake::k.journal_sends_until_failure > 0)
        fake::k.journal_sends_until_failure--;
    std::vector<std::string> entry;
    for (int i = 0; i < n; i++)
        entry.emplace_back(fields[i].data, fields[i].size);
    fake::k.journal.push_back(std::move(entry));
    return 0;
}

long finish_journal(bool give_up)
{
    return give_up ? fake::k.lines_left_at_interrupt : 0;
}

int journal_diagnostics()
{
    return 0;
}

const char *event_sources()
{
    return fake::k.event_sources.c_str();
}

void explain_kqueue_failure(bool whole_system, int error)
{
    // A line of its own, so that tests see where the layer's advice comes.
    fprintf(stderr, "forklog: advice on %s for %s\n", strerror(error),
            whole_system ? "the whole system" : "a command or a process");
}

// ---- Who ran a process, and from where -----------------------------------------

void kvm_will_ask_identity(bool identity)
{
    k.will_ask_identity = identity;
}

int process_parent(int pid, parent_record *out)
{
    k.queries.parent++;
    auto it = k.procs.find(pid);
    // A parent with pid 0 counts as none scripted, and fails with ESRCH.
    if (it == k.procs.end() || it->second.fail_parent || it->second.parent.pid == 0) {
        errno = ESRCH;
        return -1;
    }
    *out = it->second.parent;
    return 0;
}

const char *boot_id()
{
    // An empty boot_id gives nullptr.
    return k.boot_id.empty() ? nullptr : k.boot_id.c_str();
}

const char *terminal_name(uint64_t tdev)
{
    auto it = k.terminals.find(tdev);
    return it == k.terminals.end() ? nullptr : it->second.c_str();
}

void kqueue_will_watch_failed_execs()
{
    k.will_watch_failed = true;
}

int exec_failure_of(int pid, exec_failure *failure)
{
    auto it = fake::k.failures.find(pid);
    if (it == fake::k.failures.end() || it->second.empty()) {
        ADD_FAILURE() << "the logic asked for a failed exec of " << pid
                      << " that the test did not script";
        errno = ESRCH;
        return -1;
    }
    // Hands out the oldest scripted failure. snprintf cuts a path that does not fit, and argv
    // lives in vector_of's storage.
    fake::failure f = std::move(it->second.front());
    it->second.pop_front();
    snprintf(failure->path, sizeof failure->path, "%s", f.path.c_str());
    failure->argv = fake::vector_of(f.argv);
    failure->error = f.error;
    failure->when = f.when;
    return 0;
}

const char *errno_name(int error)
{
    // Names only these three errors; any other gives nullptr.
    switch (error) {
    case ENOENT:
        return "ENOENT";
    case EACCES:
        return "EACCES";
    case ENOEXEC:
        return "ENOEXEC";
    default:
        return nullptr;
    }
}

} // namespace os
