// Reading process records, arguments and environments with libkvm.
#include "platform/freebsd/process_records.h"
#include "platform/freebsd/answers.h"

#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/user.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <kvm.h>
#include <limits.h>
#include <paths.h>

namespace freebsd_layer {

process_records::~process_records()
{
    if (kd_)
        kvm_close(kd_);
}

bool process_records::open()
{
    // The null device as the memory file: the running system's processes
    // are read through sysctl, which needs no privilege for one's own.
    char errbuf[_POSIX2_LINE_MAX];
    kd_ = kvm_openfiles(nullptr, _PATH_DEVNULL, nullptr, O_RDONLY, errbuf);
    if (!kd_) {
        error_ = errbuf;
        if (errno == 0)
            errno = EPERM;
        return false;
    }
    return true;
}

void process_records::keep_error(const char *what)
{
    error_ = what;
}

int64_t boot_time_us()
{
    struct timeval boot;
    size_t len = sizeof boot;
    if (sysctlbyname("kern.boottime", &boot, &len, nullptr, 0) != 0 || len != sizeof boot)
        return 0;
    return int64_t{boot.tv_sec} * 1000000 + boot.tv_usec;
}

namespace {

// Who ran a process and from where, as its record tells: the session, the
// terminal, the jail and the login name; its start counted from the boot,
// which unlike ki_start stays put when the clock is set.
void identity(const struct kinfo_proc &kp, os::kinfo_proc &out)
{
    out.ki_sid = kp.ki_sid;
    out.ki_tdev = kp.ki_tdev == NODEV ? os::NO_TERMINAL : static_cast<uint64_t>(kp.ki_tdev);
    out.ki_jid = kp.ki_jid;
    strlcpy(out.ki_login, kp.ki_login, sizeof out.ki_login);
    int64_t boot = boot_time_us();
    int64_t start = int64_t{kp.ki_start.tv_sec} * 1000000 + kp.ki_start.tv_usec;
    if (boot > 0 && start > boot)
        out.boot_start = static_cast<uint64_t>(start - boot);
}

} // namespace

bool process_records::convert(const char *records, int count)
{
    records_.clear();
    system_records_.clear();
    gone_ = false;
    if (count <= 0)
        return true;
    // Walked by the size each record gives, which a newer kernel may grow.
    const auto *first = reinterpret_cast<const struct kinfo_proc *>(records);
    record_size_ = static_cast<size_t>(first->ki_structsize);
    if (record_size_ < sizeof(struct kinfo_proc)) {
        keep_error("the system's process records are smaller than this build's");
        errno = EINVAL;
        return false;
    }
    system_records_.assign(records, records + record_size_ * static_cast<size_t>(count));
    records_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        const auto *kp = reinterpret_cast<const struct kinfo_proc *>(
            system_records_.data() + record_size_ * static_cast<size_t>(i));
        links_.read(kp->ki_pid, kp->ki_ppid);
        records_[static_cast<size_t>(i)] = {
            kp->ki_pid, links_.parent(kp->ki_pid, kp->ki_ppid),
            kp->ki_uid, {kp->ki_start.tv_sec, kp->ki_start.tv_usec},
            {0, 0},     kp->ki_stat,
        };
        identity(*kp, records_[static_cast<size_t>(i)]);
    }
    return true;
}

os::kinfo_proc *process_records::all(int *count)
{
    // One record per process, not one per thread.
    struct kinfo_proc *kp = kvm_getprocs(kd_, KERN_PROC_PROC, 0, count);
    if (!kp) {
        keep_error(kvm_geterr(kd_));
        return nullptr;
    }
    if (!convert(reinterpret_cast<const char *>(kp), *count))
        return nullptr;
    return records_.data();
}

os::kinfo_proc *process_records::one(int pid)
{
    int count = 0;
    errno = 0;
    struct kinfo_proc *kp = kvm_getprocs(kd_, KERN_PROC_PID, pid, &count);
    if (kp && count >= 1) {
        if (!convert(reinterpret_cast<const char *>(kp), 1))
            return nullptr;
        return records_.data();
    }
    int error = kp ? ESRCH : errno;
    // A reaped pid is out of the kernel's pid hash (ESRCH); whatever libkvm
    // left in errno, a process the links still place is answered from them.
    int parent;
    if (links_.gone(pid, &parent)) {
        records_.assign(1, os::kinfo_proc{pid, parent, 0, {0, 0}, {0, 0}, SZOMB});
        system_records_.clear();
        gone_ = true;
        return records_.data();
    }
    keep_error(kp ? strerror(ESRCH) : kvm_geterr(kd_));
    errno = error ? error : ESRCH;
    return nullptr;
}

const struct kinfo_proc *process_records::system_record(const os::kinfo_proc *kp)
{
    if (gone_ && kp == records_.data()) {
        keep_error(strerror(ESRCH));
        errno = ESRCH;
        return nullptr;
    }
    if (kp >= records_.data() && kp < records_.data() + records_.size()) {
        size_t i = static_cast<size_t>(kp - records_.data());
        return reinterpret_cast<const struct kinfo_proc *>(system_records_.data() +
                                                           record_size_ * i);
    }
    // A record of an earlier answer: ask again, keeping the last answer
    // intact for its reader.
    int count = 0;
    struct kinfo_proc *p = kvm_getprocs(kd_, KERN_PROC_PID, kp->ki_pid, &count);
    if (!p || count < 1) {
        keep_error(p ? strerror(ESRCH) : kvm_geterr(kd_));
        return nullptr;
    }
    const auto *bytes = reinterpret_cast<const char *>(p);
    spare_.assign(bytes, bytes + static_cast<size_t>(p->ki_structsize));
    return reinterpret_cast<const struct kinfo_proc *>(spare_.data());
}

char **process_records::vector(const os::kinfo_proc *kp, bool environment)
{
    static char *no_strings[] = {nullptr};
    const struct kinfo_proc *p = system_record(kp);
    if (!p)
        return nullptr;
    // libkvm says nothing of its own about an empty vector: errno tells.
    errno = 0;
    char **strings = environment ? kvm_getenvv(kd_, p, 0) : kvm_getargv(kd_, p, 0);
    int error = 0;
    switch (read_vector(environment ? vector_kind::environment : vector_kind::arguments,
                        strings != nullptr, errno, &error)) {
    case vector_answer::words:
        return strings;
    case vector_answer::empty:
        return no_strings;
    case vector_answer::failed:
        break;
    }
    keep_error(strerror(error));
    errno = error;
    return nullptr;
}

char **process_records::argv(const os::kinfo_proc *kp)
{
    return vector(kp, false);
}

char **process_records::envv(const os::kinfo_proc *kp)
{
    return vector(kp, true);
}

} // namespace freebsd_layer
