// The seam's operations on Linux over the layer's objects, of which this
// file holds the one instance. Command-line scanning (options.cpp, shared
// with the tests) and what every POSIX system does alike (platform/posix/)
// are defined apart.
//
// The batch rule: kevent hands out at most one note per process in a batch,
// and the reports ask about a process while they report its note. So until
// the next kevent, the queries about a process whose note came with the
// facts of its exec are answered from those facts (the process as it was at
// that exec, however soon it ended), and the queries about any other process
// from the layer's process table or /proc.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/clocks.h"
#include "platform/linux/event_queue.h"
#include "platform/linux/failed_execs.h"
#include "platform/linux/failure_bell.h"
#include "platform/linux/interrupts.h"
#include "platform/linux/proc/identity_read.h"
#include "platform/linux/proc/process_queries.h"
#include "platform/linux/proc/procfs.h"
#include "platform/linux/signal_names.h"
#include "platform/linux/tracker.h"
#include "platform/posix/background_stream.h"
#include "platform/posix/command_start.h"
#include "platform/posix/standard_streams.h"
#include "platform/platform.h"

static_assert(os::PATH_SIZE == PATH_MAX, "path buffers are sized by the system's limit");

namespace os {
struct kvm_t {
    std::string error;
};
} // namespace os

namespace {

using namespace linux_layer;
using namespace posix_layer;

struct layer {
    procfs proc;
    tracker notes{proc,
                  [this](int pid, uint32_t fflags) { return queue->source().watch(pid, fflags); }};
    std::unique_ptr<event_queue> queue;
    process_queries queries{proc};
    facts_wanted wanted;
    bool whole_system = true;
    command_start command;
    os::kvm_t kvm;
    std::vector<os::kinfo_proc> records; // the last kvm_getprocs answer
    std::vector<char *> failure_words;   // the last exec_failure_of answer's
};

layer &the_layer()
{
    static layer instance;
    return instance;
}

// The facts that came with pid's note in the batch being reported.
const exec_facts *batch_facts(int pid)
{
    return the_layer().notes.batch_facts(pid);
}

// One change of a kevent call; false with errno.
bool apply(const struct os::kevent &change)
{
    layer &l = the_layer();
    if (change.filter == 0)
        return true;
    if (change.filter == os::EVFILT_PROC) {
        int pid = static_cast<int>(change.ident);
        if (!l.notes.watch(pid, change.fflags))
            return false;
        l.command.release(pid);
        return true;
    }
    if (change.filter == os::EVFILT_SIGNAL)
        return l.queue->watch_signal(static_cast<int>(change.ident));
    errno = EINVAL;
    return false;
}

int fail(int e)
{
    the_layer().kvm.error = strerror(e);
    errno = e;
    return -1;
}

} // namespace

namespace os {

// ---- Kernel event queue ----------------------------------------------------

void kqueue_will_watch(bool whole_system)
{
    the_layer().whole_system = whole_system;
}

int kqueue()
{
    layer &l = the_layer();
    l.command.save_mask();
    if (l.queue) {
        errno = EBUSY;
        return -1;
    }
    std::unique_ptr<event_source> source = open_event_source(l.whole_system, l.proc);
    if (!source)
        return -1;
    source->want(l.wanted);
    auto queue = std::make_unique<event_queue>(std::move(source), l.notes);
    if (!queue->usable()) {
        int e = errno;
        queue.reset();
        errno = e;
        return -1;
    }
    l.queue = std::move(queue);
    // After subscribing, so that every later change reaches the table.
    l.notes.start();
    return l.queue->descriptor();
}

int kevent(int, const struct kevent *changes, int nchanges, struct kevent *events, int nevents)
{
    for (int i = 0; i < nchanges; i++)
        if (!apply(changes[i]))
            return -1;
    if (nevents <= 0)
        return 0;
    return the_layer().queue->wait(events, nevents);
}

// ---- Process information ---------------------------------------------------

kvm_t *kvm_openfiles(const char *, const char *, const char *, int, char *)
{
    layer &l = the_layer();
    if (int e = l.proc.open_error()) {
        errno = e;
        return nullptr;
    }
    return &l.kvm;
}

kinfo_proc *kvm_getprocs(kvm_t *, int op, int arg, int *count)
{
    layer &l = the_layer();
    if (op == KERN_PROC_ALL) {
        if (!l.notes.all_records(l.records)) {
            fail(errno);
            return nullptr;
        }
        *count = static_cast<int>(l.records.size());
        return l.records.data();
    }
    l.records.resize(1);
    if (!l.notes.record(arg, &l.records[0])) {
        fail(errno);
        return nullptr;
    }
    *count = 1;
    return l.records.data();
}

char **kvm_getargv(kvm_t *, const kinfo_proc *kp, int)
{
    return the_layer().queries.argv(kp->ki_pid, batch_facts(kp->ki_pid));
}

char **kvm_getenvv(kvm_t *, const kinfo_proc *kp, int)
{
    return the_layer().queries.envv(kp->ki_pid, batch_facts(kp->ki_pid));
}

void kvm_will_show_users(const uint32_t *uids, size_t count)
{
    layer &l = the_layer();
    l.wanted.users.assign(uids, uids + count);
    if (l.queue)
        l.queue->source().want(l.wanted);
}

void kvm_will_ask(bool environment, bool cgroup, bool cwd, bool exe)
{
    layer &l = the_layer();
    l.wanted = {environment, cgroup, cwd, exe, l.wanted.identity, l.wanted.users};
    l.notes.want(l.wanted);
    if (l.queue)
        l.queue->source().want(l.wanted);
}

const char *kvm_geterr(kvm_t *kd)
{
    return kd->error.c_str();
}

int sysctl_proc_cwd(int pid, kinfo_file *kif, size_t *len)
{
    if (*len < sizeof *kif) {
        errno = ENOMEM;
        return -1;
    }
    return the_layer().queries.cwd(pid, batch_facts(pid), kif->kf_path, sizeof kif->kf_path) == -1
               ? -1
               : 0;
}

int process_cgroup(int pid, char *buf, size_t *len)
{
    int n = the_layer().queries.cgroup(pid, batch_facts(pid), buf, *len);
    if (n == -1)
        return -1;
    *len = static_cast<size_t>(n) + 1;
    return 0;
}

int sysctl_proc_pathname(int pid, char *buf, size_t *len)
{
    int n = the_layer().queries.exe(pid, batch_facts(pid), buf, *len);
    if (n == -1)
        return -1;
    *len = static_cast<size_t>(n) + 1;
    return 0;
}

int max_processes()
{
    static const int limit = [] {
        FILE *f = fopen("/proc/sys/kernel/pid_max", "re");
        int n = 0;
        if (f) {
            if (fscanf(f, "%d", &n) != 1)
                n = 0;
            fclose(f);
        }
        return n > 0 ? n : 4194304;
    }();
    return limit;
}

// ---- Process control, clock, signal names ----------------------------------

int fork()
{
    layer &l = the_layer();
    return l.command.fork(the_standard_descriptors());
}

bool process_stopped(int pid)
{
    stat_fields st;
    return the_layer().proc.read_stat(pid, &st) && (st.state == 'T' || st.state == 't');
}

int waitpid(int pid, int *status, int options)
{
    // A tracer has reaped the tool's children as they ended.
    layer &l = the_layer();
    if (l.queue && l.queue->reaper() && (options & WAIT_NOHANG))
        return l.queue->reaper()->reap(pid, status, options & WAIT_UNTRACED);
    int flags = (options & WAIT_NOHANG ? WNOHANG : 0) | (options & WAIT_UNTRACED ? WUNTRACED : 0);
    return ::waitpid(pid, status, flags);
}

const char *const *const sys_signame = linux_layer::signal_names();
const int sys_nsig = NSIG;

// ---- Output -------------------------------------------------------------------

FILE *background_output(FILE *stream)
{
    return background_stream(stream, interrupt_pending, ring_failure_bell);
}

long finish_output(FILE *stream, bool give_up)
{
    return finish_background_stream(stream, give_up);
}

// ---- Who ran a process, and from where -----------------------------------------

void kvm_will_ask_identity(bool identity)
{
    layer &l = the_layer();
    l.wanted.identity = identity;
    l.notes.want(l.wanted);
    if (l.queue)
        l.queue->source().want(l.wanted);
}

int process_parent(int pid, parent_record *out)
{
    const exec_facts *f = batch_facts(pid);
    exec_facts now;
    if (!f || !f->parent_ok) {
        if (f && f->final) {
            errno = ESRCH;
            return -1;
        }
        // No facts of its exec: its parent as /proc shows it now.
        if (!the_layer().notes.record(pid, &now.record))
            return -1;
        read_identity(the_layer().proc, pid, now);
        if (!now.parent_ok) {
            errno = ESRCH;
            return -1;
        }
        f = &now;
    }
    out->pid = f->parent_pid;
    out->boot_start = f->parent_boot_start;
    snprintf(out->comm, sizeof out->comm, "%s", f->parent_comm.c_str());
    if (f->parent_exe.size() < sizeof out->exe)
        memcpy(out->exe, f->parent_exe.c_str(), f->parent_exe.size() + 1);
    else
        out->exe[0] = '\0';
    return 0;
}

const char *boot_id()
{
    static const std::optional<std::string> id = read_boot_id();
    return id ? id->c_str() : nullptr;
}

const char *terminal_name(uint64_t tdev)
{
    // A few terminals serve a run's processes: each is looked up once.
    static std::unordered_map<uint64_t, std::optional<std::string>> known;
    auto it = known.find(tdev);
    if (it == known.end()) {
        std::optional<std::string> name;
        if (tdev <= UINT32_MAX)
            name = read_terminal_name(static_cast<unsigned int>(tdev));
        if (known.size() < 1024)
            it = known.emplace(tdev, std::move(name)).first;
        else
            return nullptr;
    }
    return it->second ? it->second->c_str() : nullptr;
}

// ---- Failed execs -------------------------------------------------------------

void kqueue_will_watch_failed_execs()
{
    want_failed_execs();
    the_layer().notes.want_failed_execs();
}

int exec_failure_of(int pid, exec_failure *failure)
{
    layer &l = the_layer();
    const failed_exec_facts *f = l.notes.batch_failure(pid);
    if (!f) {
        errno = ESRCH;
        return -1;
    }
    snprintf(failure->path, sizeof failure->path, "%s", f->path.c_str());
    l.failure_words.clear();
    const std::vector<char> &bytes = f->argv_bytes;
    for (size_t i = 0; i < bytes.size(); i += strnlen(&bytes[i], bytes.size() - i) + 1)
        l.failure_words.push_back(const_cast<char *>(&bytes[i]));
    l.failure_words.push_back(nullptr);
    failure->argv = l.failure_words.data();
    failure->error = f->error;
    failure->when = timeval_from_us(wall_us_from_monotonic_ns(f->ns));
    return 0;
}

} // namespace os
