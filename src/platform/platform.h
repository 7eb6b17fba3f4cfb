// The seam between forklog's logic and the operating system: every system
// operation and record the logic uses. The real implementation lives in
// src/platform/linux/, a scripted one in tests/helpers/; the build picks one
// at link time. No system header is included here, so no system type leaks
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace os {

// ---- Records -------------------------------------------------------------

struct timeval {
    int64_t tv_sec;
    int64_t tv_usec;
};

// Process states; a zombie has ended and waits to be reaped.
constexpr int SRUN = 2;
constexpr int SZOMB = 5;

// One process's record. The logic reads only these fields.
struct kinfo_proc {
    int32_t ki_pid;
    // The parent that created the process, where the platform saw it created
    // (it stays so after that parent has ended); otherwise the current
    // parent. 0 at the top of the process tree.
    int32_t ki_ppid;
    uint32_t ki_uid;     // effective user id
    timeval ki_start;    // on the clock of gettimeofday
    timeval ki_exectime; // its latest exec, where the platform knows it; else zero
    int ki_stat;
    // Who ran it and from where, as at its exec where the platform recorded
    // that; each member's initial value says it is not known. The names and
    // their meanings are FreeBSD's where it has the fact, the others Linux's.
    int32_t ki_sid = -1;              // session: Linux's audit session, FreeBSD's process session
    uint64_t ki_tdev = ~uint64_t{0};  // controlling terminal (NO_TERMINAL: none, or not known)
    int32_t ki_jid = 0;               // FreeBSD: the jail it runs in; 0 none
    char ki_login[33] = {};           // FreeBSD: the login name set for its session
    uint32_t login_uid = 4294967295u; // Linux: the audit login uid (NO_LOGIN_UID: unset)
    int32_t ns_pid = 0;               // Linux: its pid in its own pid namespace
    // Its start counted from the boot in the platform's own steady unit
    // (Linux: clock ticks, /proc/PID/stat's field 22; FreeBSD: microseconds
    // of ki_start): with the boot id and the pid it names the process for good.
    uint64_t boot_start = 0;
};

// Longest path the platform hands out, terminating NUL included.
constexpr size_t PATH_SIZE = 4096;

struct kinfo_file {
    char kf_path[PATH_SIZE];
};

struct passwd {
    const char *pw_name;
    uint32_t pw_uid;
};

// One change to, or one note from, the event queue.
struct kevent {
    uintptr_t ident; // a pid (process filter) or a signal number
    int16_t filter;  // 0 marks a change to pass over
    uint16_t flags;
    uint32_t fflags;
    int64_t data; // exit notes: the wait status; NOTE_CHILD: the creator's pid, or 0
    // Process notes: when the end or the creation happened, on the clock
    // of gettimeofday, where the platform knows it; else zero.
    timeval when;
};

constexpr int16_t EVFILT_PROC = -5;
constexpr int16_t EVFILT_SIGNAL = -6;
constexpr uint16_t EV_ADD = 0x0001;
constexpr uint32_t NOTE_EXIT = 0x80000000;
constexpr uint32_t NOTE_EXEC = 0x20000000;
constexpr uint32_t NOTE_TRACK = 0x00000001;
constexpr uint32_t NOTE_CHILD = 0x00000004;
// A note of the layer's own, no system's filter: the output made by
// background_output, or the journal, could not be written; data is the errno.
// It comes once, as soon as the write failed.
constexpr int16_t EVFILT_OUTPUT = -64;

// Signal numbers differ between systems; these hold the platform's own.
extern const int SIGNO_CHLD;
extern const int SIGNO_INT;
extern const int SIGNO_TSTP;
extern const int SIGNO_CONT;
extern const int SIGNO_HUP;
extern const int SIGNO_TERM;
extern const int SIGNO_QUIT;
extern const int SIGNO_PIPE;

// ---- Kernel event queue ----------------------------------------------------

// What the queue will watch, said once before it is made: the whole system,
// or the tree of one process. A platform may have fewer ways to watch the
// whole system than to watch one process.
void kqueue_will_watch(bool whole_system);

int kqueue();

// Applies nchanges changes in order, stopping at the first failure (-1 with
// errno; in a call of several changes a platform may pass over a process
// that has ended since it was listed, as if it had been registered), then,
// when nevents > 0, blocks until at least one note is ready and returns the
// number of notes written to events; it waits as long as it takes.
int kevent(int kq, const struct kevent *changes, int nchanges, struct kevent *events, int nevents);

// ---- Process information ---------------------------------------------------

struct kvm_t;

constexpr int OPEN_READONLY = 0;
constexpr int KERN_PROC_ALL = 0;
constexpr int KERN_PROC_PID = 1;

// A handle on the running system's process information; null with errno set.
kvm_t *kvm_openfiles(const char *execfile, const char *corefile, const char *swapfile, int flags,
                     char *errbuf);

// KERN_PROC_ALL: every process; KERN_PROC_PID: arg's record first. Null on
// failure. The array stays valid until the next kvm_getprocs on kd.
kinfo_proc *kvm_getprocs(kvm_t *kd, int op, int arg, int *count);

// Null-terminated vectors of the process's arguments (at least one word) and
// environment (possibly empty); null on failure. Valid until the next call of
// either. Environment strings may be written to.
char **kvm_getargv(kvm_t *kd, const kinfo_proc *p, int nchr);
char **kvm_getenvv(kvm_t *kd, const kinfo_proc *p, int nchr);

// What the reports will ask of each process beyond its record and arguments
// (its environment, control group, working directory, executable's path),
// said once before any process is watched; a platform may record less.
void kvm_will_ask(bool environment, bool cgroup, bool cwd, bool exe);

// The users whose execs the reports show (count 0: every user's), said once
// before any process is watched. A platform may then record no more of
// another user's exec than its record: the reports ask nothing else of it.
void kvm_will_show_users(const uint32_t *uids, size_t count);

// The text of kd's last failure; never null.
const char *kvm_geterr(kvm_t *kd);

// The working directory of pid into *kif, *len its size in and out; 0 or -1.
int sysctl_proc_cwd(int pid, kinfo_file *kif, size_t *len);

// The full path of pid's executable, NUL-terminated, into buf of *len bytes; 0 or -1.
int sysctl_proc_pathname(int pid, char *buf, size_t *len);

// The control group pid was in at its exec, a path, NUL-terminated, into buf
// of *len bytes; 0 or -1 (ENOSYS on a system without control groups).
int process_cgroup(int pid, char *buf, size_t *len);

// The password entry of uid, or null.
passwd *getpwuid(uint32_t uid);
// The password entry of the user named name, or null.
passwd *getpwnam(const char *name);

// The largest number of processes that can be alive at once.
int max_processes();

// ---- Process control, clock, signal names ----------------------------------

// The child's pid, 0 in the child, -1 with errno. A child started while the
// queue is open is held until a process watch for it has been registered.
int fork();
int execvp(const char *file, char *const argv[]);

constexpr int SIGNAL_IGNORE = 1;
// Sets the disposition of signo; the result is not needed. The command that
// fork starts gets every disposition back as the tool was started with it.
void signal(int signo, int disposition);

constexpr int WAIT_NOHANG = 1;
constexpr int WAIT_UNTRACED = 2; // a child that stopped is reported too
int waitpid(int pid, int *status, int options);

// Readers of a wait status.
bool wifsignaled(int status);
int wtermsig(int status);
int wexitstatus(int status);
bool wifstopped(int status);
int wstopsig(int status);

// Whether pid is stopped now: a stop that waitpid reported may be over by the
// time it is read (the terminal's stop and fg reached the tool too).
bool process_stopped(int pid);
// Stops the tool as signo (a stop signal) stops a process, even while the
// tool ignores it; returns once the tool is continued.
void stop_as(int signo);
// Sends signo to pid; 0, or -1 with errno.
int kill(int pid, int signo);

// Wall-clock time.
int gettimeofday(timeval *tv);

// Short signal names, without "SIG", indexed by signal number below sys_nsig.
extern const char *const *const sys_signame;
extern const int sys_nsig;

// ---- Standard streams ---------------------------------------------------------

// Opens the null device on each of the standard input, output and error
// descriptors that is closed, so that no later descriptor takes its number.
void open_standard_descriptors();
// Whether the standard output was closed when the tool started.
bool standard_output_was_closed();

// Whether stream writes to a terminal.
bool stream_is_terminal(FILE *stream);

// ---- Output -------------------------------------------------------------------

// A stream over stream's file whose writes never hold the run up for long:
// what the file does not take at once waits in memory, up to a cap, and goes
// out as the file takes it. A write fails, errno set, once an earlier one
// could not be written; where the platform can, the failure is noted in the
// event queue (EVFILT_OUTPUT) as soon as it happens. A write that waits for
// room stops waiting once a signal that may end the run (SIGINT, SIGTERM,
// SIGQUIT, SIGHUP) is pending. Null with errno when none can be made.
FILE *background_output(FILE *stream);
// Waits until everything written to stream, made by background_output, has
// reached its file, unless a signal that may end the run is pending
// meanwhile; with give_up true, for a moment at most. Returns the number of lines that have
// not reached it, or -1 with errno when a write failed.
long finish_output(FILE *stream, bool give_up);
// Opens path for writing from its start, emptied, close-on-exec. A file it
// creates is its owner's alone (mode 0600) whatever the umask, since the
// lines hold every user's arguments; one that exists keeps its mode. Null
// with errno.
FILE *open_output_file(const char *path);
// Reopens path for appending as the stream's file from the next line on,
// everything written to stream before going to the old file; stream was
// made by background_output. A file it creates is made as open_output_file
// makes one. 0, or -1 with errno (the old file stays).
int reopen_output(FILE *stream, const char *path);

// ---- The system journal --------------------------------------------------------

// One field of a journal entry: "NAME=value", the value's bytes as they are.
struct journal_field {
    const char *data;
    size_t size;
};

// 0 when the system journal takes entries; else an errno (ENOSYS where this
// build has no journal).
int journal_open();
// Sends one entry of n fields, whatever its size, without waiting on a
// journal that is slow to take it: the entries wait in memory, up to a cap,
// as the output's lines do. 0, or the errno of an entry that could not be
// sent, which is also noted in the event queue (EVFILT_OUTPUT).
int journal_send(const journal_field *fields, int n);
// Waits until every entry sent has reached the journal, unless a signal that
// may end the run is pending meanwhile; with give_up true, for a moment at
// most. Returns the number of entries that have not, or -1 with errno when
// one could not be sent.
long finish_journal(bool give_up);
// Makes the standard error a stream into the journal, one entry per line at
// warning priority; 0 or an errno. Once an entry cannot be sent, the
// standard error is again the one the tool was started with.
int journal_diagnostics();

// ---- This build -------------------------------------------------------------

// The names of the event sources this build can watch with, in the order
// they are tried, joined by ", ".
const char *event_sources();
// Called after kqueue() failed with error and its own line was written:
// writes one more line saying what would let such a run start (a privilege,
// or a scope that needs none), where the platform knows; else nothing.
void explain_kqueue_failure(bool whole_system, int error);

// ---- Command-line scanning ---------------------------------------------------

// getopt that stops at the first word that is not an option and never
// reorders argv; writes its own diagnostic for bad use.
int getopt(int argc, char *const argv[], const char *optstring);
const char *getopt_optarg();
int getopt_optind();

// ---- Who ran a process, and from where -----------------------------------------

constexpr uint64_t NO_TERMINAL = ~uint64_t{0};
constexpr uint32_t NO_LOGIN_UID = 4294967295u;

// What the reports will ask of each exec's identity and context (the
// kinfo_proc members above, process_parent, terminal_name), said once
// before any process is watched; without it a platform may leave them unread.
void kvm_will_ask_identity(bool identity);

// The parent of a process as it was at that process's exec.
constexpr size_t COMM_SIZE = 20;
struct parent_record {
    int32_t pid;
    uint64_t boot_start;  // as kinfo_proc's; 0 not known
    char comm[COMM_SIZE]; // the name the kernel gives its program; empty: not known
    char exe[PATH_SIZE];  // its executable's full path; empty: not known
};
// The parent of pid (a process being reported) into *out; 0, or -1 with errno.
int process_parent(int pid, parent_record *out);

// This boot of this machine, a word without ':' unique to it; null when not known.
const char *boot_id();

// The name of a terminal device under /dev ("pts/3"); null when not known.
const char *terminal_name(uint64_t tdev);

// ---- Failed execs -------------------------------------------------------------

// A process note of the layer's own, alone in fflags: an exec call of the
// process failed. It comes for every process watched with NOTE_EXEC once
// kqueue_will_watch_failed_execs has been said, where the platform sees them.
constexpr uint32_t NOTE_EXEC_FAILED = 0x00010000;

// Said once before kqueue(): failed exec calls are to be noted. A platform,
// or a way of watching, that cannot see them says so once from kqueue(),
// with what to do, and watches as without it.
void kqueue_will_watch_failed_execs();

// One exec call that failed, as the call was made.
struct exec_failure {
    char path[PATH_SIZE]; // the file the call was given
    char **argv;          // its words, null-terminated; valid until the next call
    int error;            // the errno it failed with
    timeval when;         // on the clock of gettimeofday
};

// The failure pid's NOTE_EXEC_FAILED note in the batch being reported tells
// of, into *failure; 0, or -1 with errno.
int exec_failure_of(int pid, exec_failure *failure);

// The symbolic name of an errno ("ENOENT"), or null where none is known.
const char *errno_name(int error);

} // namespace os
