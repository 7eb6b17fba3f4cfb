// The seam's operations on FreeBSD, over the layer's objects, of which this
// file holds the one instance. Command-line scanning (options.cpp) and what
// every POSIX system does alike (platform/posix/) are defined apart.
//
// The kernel's own facilities answer almost every contract as it stands:
// kqueue watches processes and follows their children, libkvm and sysctl
// read what a process is now. The layer adds the creator of each child, so
// that an orphan keeps its place under the process that made it, even once
// that creator has been reaped. What the layer decides from the system's
// answers is in the files that include no system header (lineage,
// kernel_notes, answers, interrupt_tally), tested on every build.
// The seam first: the system's headers define macros with the names of
// the seam's constants (EVFILT_PROC, NOTE_EXIT, SZOMB, KERN_PROC_ALL ...),
// so below those names are the system's, which must have the same values.
#include "platform/platform.h"
#include "platform/freebsd/answers.h"
#include "platform/freebsd/interrupt_tally.h"
#include "platform/freebsd/lineage.h"
#include "platform/freebsd/process_records.h"
#include "platform/freebsd/process_watch.h"
#include "platform/posix/background_stream.h"
#include "platform/posix/command_start.h"
#include "platform/posix/standard_streams.h"

namespace seam {
constexpr int16_t evfilt_proc = os::EVFILT_PROC, evfilt_signal = os::EVFILT_SIGNAL;
constexpr uint16_t ev_add = os::EV_ADD;
constexpr uint32_t note_exit = os::NOTE_EXIT, note_exec = os::NOTE_EXEC,
                   note_track = os::NOTE_TRACK, note_child = os::NOTE_CHILD;
constexpr int srun = os::SRUN, szomb = os::SZOMB;
constexpr int kern_proc_all = os::KERN_PROC_ALL, kern_proc_pid = os::KERN_PROC_PID;
} // namespace seam

#include <sys/types.h>
#include <sys/event.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static_assert(seam::evfilt_proc == EVFILT_PROC && seam::evfilt_signal == EVFILT_SIGNAL &&
                  seam::ev_add == EV_ADD,
              "the seam's filters are the system's");
static_assert(seam::note_exit == NOTE_EXIT && seam::note_exec == NOTE_EXEC &&
                  seam::note_track == NOTE_TRACK && seam::note_child == NOTE_CHILD,
              "the seam's notes are the system's");
static_assert(seam::srun == SRUN && seam::szomb == SZOMB, "process states are the system's own");
static_assert(seam::kern_proc_all == KERN_PROC_ALL && seam::kern_proc_pid == KERN_PROC_PID,
              "the process queries are the system's");
static_assert(os::PATH_SIZE >= PATH_MAX, "path buffers hold the system's longest path");

namespace os {
struct kvm_t {};
} // namespace os

namespace {

using namespace freebsd_layer;
using namespace posix_layer;

struct layer {
    lineage links;
    interrupt_tally interrupts;
    process_watch watch{links, interrupts};
    process_records records{links};
    command_start command;
    os::kvm_t kvm;
    int interrupt_queue = -1; // a queue of its own that notes SIGINT for the output
    std::vector<change_outcome> outcomes;
};

layer &the_layer()
{
    static layer instance;
    return instance;
}

// The event queue takes SIGINT, SIGTERM and SIGQUIT as notes while they are
// ignored; a second queue notes them too, for a writer that waits on a full
// backlog. Every queue counts every signal, so the ones the event loop
// was handed are taken off (interrupt_tally).
bool interrupt_noted()
{
    layer &l = the_layer();
    if (l.interrupt_queue == -1)
        return false;
    return l.interrupts.interrupted([&l]() -> uint64_t {
        struct ::kevent note;
        const timespec now = {0, 0};
        if (::kevent(l.interrupt_queue, nullptr, 0, &note, 1, &now) <= 0)
            return 0;
        return note.data > 0 ? static_cast<uint64_t>(note.data) : 1;
    });
}

// Starts the queue interrupt_noted reads.
void note_interrupts()
{
    layer &l = the_layer();
    l.interrupt_queue = ::kqueue();
    if (l.interrupt_queue == -1)
        return;
    struct ::kevent change[3];
    EV_SET(&change[0], SIGINT, EVFILT_SIGNAL, EV_ADD, 0, 0, nullptr);
    EV_SET(&change[1], SIGTERM, EVFILT_SIGNAL, EV_ADD, 0, 0, nullptr);
    EV_SET(&change[2], SIGQUIT, EVFILT_SIGNAL, EV_ADD, 0, 0, nullptr);
    if (::kevent(l.interrupt_queue, change, 3, nullptr, 0, nullptr) == -1) {
        close(l.interrupt_queue);
        l.interrupt_queue = -1;
    }
}

} // namespace

namespace os {

// ---- Kernel event queue ----------------------------------------------------

void kqueue_will_watch(bool) {}

int kqueue()
{
    layer &l = the_layer();
    l.command.save_mask();
    return l.watch.open();
}

int kevent(int, const struct kevent *changes, int nchanges, struct kevent *events, int nevents)
{
    layer &l = the_layer();
    if (nchanges > 0) {
        int e = l.watch.apply(changes, nchanges, l.outcomes);
        // The held command goes on once its watch is in place.
        for (int i = 0; i < nchanges; i++)
            if (changes[i].filter == EVFILT_PROC && l.outcomes[static_cast<size_t>(i)].error == 0)
                l.command.release(static_cast<int>(changes[i].ident));
        if (e) {
            errno = e;
            return -1;
        }
    }
    if (nevents <= 0)
        return 0;
    return l.watch.wait(events, nevents);
}

// ---- Process information ---------------------------------------------------

kvm_t *kvm_openfiles(const char *, const char *, const char *, int, char *)
{
    layer &l = the_layer();
    return l.records.open() ? &l.kvm : nullptr;
}

kinfo_proc *kvm_getprocs(kvm_t *, int op, int arg, int *count)
{
    layer &l = the_layer();
    if (op == KERN_PROC_ALL)
        return l.records.all(count);
    *count = 1;
    return l.records.one(arg);
}

char **kvm_getargv(kvm_t *, const kinfo_proc *kp, int)
{
    return the_layer().records.argv(kp);
}

char **kvm_getenvv(kvm_t *, const kinfo_proc *kp, int)
{
    return the_layer().records.envv(kp);
}

void kvm_will_ask(bool, bool, bool, bool) {}

void kvm_will_show_users(const uint32_t *, size_t) {}

// FreeBSD has no control groups.
int process_cgroup(int, char *, size_t *)
{
    errno = ENOSYS;
    return -1;
}

const char *kvm_geterr(kvm_t *)
{
    return the_layer().records.error();
}

int sysctl_proc_cwd(int pid, kinfo_file *kif, size_t *len)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_CWD, pid};
    struct ::kinfo_file file;
    size_t size = sizeof file;
    if (*len < sizeof *kif)
        return -1;
    int result = sysctl(mib, 4, &file, &size, nullptr, 0);
    if (!directory_named(result, file.kf_path)) {
        if (result == 0)
            errno = ENOENT;
        return -1;
    }
    strlcpy(kif->kf_path, file.kf_path, sizeof kif->kf_path);
    return 0;
}

int sysctl_proc_pathname(int pid, char *buf, size_t *len)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, pid};
    int result = sysctl(mib, 4, buf, len, nullptr, 0);
    if (!path_named(result, *len, buf)) {
        if (result == 0)
            errno = ENOENT;
        return -1;
    }
    return 0;
}

int max_processes()
{
    static const int limit = [] {
        int n = 0;
        size_t len = sizeof n;
        if (sysctlbyname("kern.maxproc", &n, &len, nullptr, 0) != 0 || n <= 0)
            n = 99999; // the largest pid the system hands out
        return n;
    }();
    return limit;
}

// ---- Process control, clock, signal names ----------------------------------

int fork()
{
    return the_layer().command.fork(the_standard_descriptors());
}

bool process_stopped(int pid)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct ::kinfo_proc kp;
    size_t len = sizeof kp;
    return sysctl(mib, 4, &kp, &len, nullptr, 0) == 0 && len >= sizeof kp && kp.ki_stat == SSTOP;
}

int waitpid(int pid, int *status, int options)
{
    int flags = (options & WAIT_NOHANG ? WNOHANG : 0) | (options & WAIT_UNTRACED ? WUNTRACED : 0);
    return ::waitpid(pid, status, flags);
}

const char *const *const sys_signame = ::sys_signame;
const int sys_nsig = ::sys_nsig;

// ---- Output -------------------------------------------------------------------

FILE *background_output(FILE *stream)
{
    note_interrupts();
    return background_stream(stream, interrupt_noted);
}

long finish_output(FILE *stream, bool give_up)
{
    return finish_background_stream(stream, give_up);
}

// ---- Who ran a process, and from where -----------------------------------------

// Every record carries what kinfo_proc has of it: nothing to choose.
void kvm_will_ask_identity(bool) {}

// The parent as the system has it now: kqueue's exec note carries no facts
// of the exec, so this is read when the note is reported.
int process_parent(int pid, parent_record *out)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct ::kinfo_proc kp;
    size_t len = sizeof kp;
    if (sysctl(mib, 4, &kp, &len, nullptr, 0) != 0)
        return -1;
    if (len < sizeof kp || kp.ki_ppid <= 0) {
        errno = ESRCH;
        return -1;
    }
    struct ::kinfo_proc parent;
    mib[3] = kp.ki_ppid;
    len = sizeof parent;
    if (sysctl(mib, 4, &parent, &len, nullptr, 0) != 0)
        return -1;
    if (len < sizeof parent) {
        errno = ESRCH;
        return -1;
    }
    out->pid = parent.ki_pid;
    out->boot_start = 0;
    int64_t boot = freebsd_layer::boot_time_us();
    int64_t start = int64_t{parent.ki_start.tv_sec} * 1000000 + parent.ki_start.tv_usec;
    if (boot > 0 && start > boot)
        out->boot_start = static_cast<uint64_t>(start - boot);
    strlcpy(out->comm, parent.ki_comm, sizeof out->comm);
    size_t size = sizeof out->exe;
    mib[2] = KERN_PROC_PATHNAME;
    if (sysctl(mib, 4, out->exe, &size, nullptr, 0) != 0 || !path_named(0, size, out->exe))
        out->exe[0] = '\0';
    return 0;
}

// The host's id and the boot's time: FreeBSD names no boot by an id of its own.
const char *boot_id()
{
    static const std::string id = [] {
        char uuid[64] = "";
        size_t len = sizeof uuid;
        if (sysctlbyname("kern.hostuuid", uuid, &len, nullptr, 0) != 0 || !uuid[0])
            return std::string();
        struct timeval boot;
        len = sizeof boot;
        if (sysctlbyname("kern.boottime", &boot, &len, nullptr, 0) != 0)
            return std::string();
        return std::string(uuid) + "-" + std::to_string(boot.tv_sec);
    }();
    return id.empty() ? nullptr : id.c_str();
}

const char *terminal_name(uint64_t tdev)
{
    const char *name = devname(static_cast<dev_t>(tdev), S_IFCHR);
    // devname makes up "#C..." for a device it has no name for.
    return name && name[0] && name[0] != '#' ? name : nullptr;
}

} // namespace os
