// Reading files of a /proc tree relative to one root descriptor.
#include "platform/linux/proc/procfs.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/clocks.h"
#include "platform/linux/unique_fd.h"

namespace linux_layer {

// open_errno_ reads errno straight after the open because root_ is declared before it and so is
// initialized first.
procfs::procfs(const char *root)
    : root_(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), open_errno_(root_ ? 0 : errno)
{
}

namespace {

// Calls visit with every pid listed in the folder name under root.
bool list_pids(int root, const char *name, const std::function<void(int)> &visit)
{
    unique_fd fd(openat(root, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Once fdopendir succeeds, closedir closes the descriptor, hence the release below. If
    // fdopendir fails, unique_fd still closes it.
    DIR *dir = fd ? fdopendir(fd.get()) : nullptr;
    if (!dir)
        return false;
    fd.release(); // the directory stream owns it now
    // Entries that are not pids, such as "." or "self", are skipped by parse_pid_entry. A readdir
    // error ends the loop just like the directory's end.
    while (const struct dirent *entry = readdir(dir))
        if (int pid = parse_pid_entry(entry->d_name))
            visit(pid);
    closedir(dir);
    return true;
}

} // namespace

bool procfs::for_each_pid(const std::function<void(int)> &visit) const
{
    return list_pids(root_.get(), ".", visit);
}

bool procfs::for_each_thread(int pid, const std::function<void(int)> &visit) const
{
    char name[32];
    snprintf(name, sizeof name, "%d/task", pid);
    return list_pids(root_.get(), name, visit);
}

namespace {

int gone_as_esrch(int e)
{
    // ENOENT means the PID directory has gone, reported as ESRCH; other errors pass through
    // unchanged.
    return e == ENOENT ? ESRCH : e;
}

} // namespace

ssize_t procfs::read(int pid, const char *name, std::vector<char> &buf) const
{
    char path[64];
    snprintf(path, sizeof path, "%d/%s", pid, name);
    unique_fd fd(openat(root_.get(), path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        errno = gone_as_esrch(errno);
        return -1;
    }
    if (buf.size() < 4096)
        buf.resize(4096);
    size_t used = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data() + used, buf.size() - used);
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1) {
            errno = gone_as_esrch(errno);
            return -1;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        // Doubling whenever the buffer fills keeps a free byte, so the next read never asks for
        // zero bytes, which would return 0 and look like end of file. For example, a 4096-byte
        // file fills 4096, grows to 8192, then reads 0 and returns 4096.
        if (used == buf.size())
            buf.resize(buf.size() * 2);
    }
    return static_cast<ssize_t>(used);
}

int procfs::read_link(int pid, const char *name, char *buf, size_t size) const
{
    char path[64];
    snprintf(path, sizeof path, "%d/%s", pid, name);
    ssize_t n = readlinkat(root_.get(), path, buf, size);
    if (n == -1) {
        errno = gone_as_esrch(errno);
        return -1;
    }
    // readlinkat neither terminates nor reports a cut. A length equal to size may be cut, so it
    // fails, and this also keeps buf[n] in range.
    if (static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buf[n] = '\0';
    return static_cast<int>(n);
}

bool procfs::read_stat(int pid, stat_fields *out) const
{
    // scratch_ is shared with is_process, so its bytes are parsed before any other call reuses it.
    ssize_t n = read(pid, "stat", scratch_);
    // An empty stat file is reported like a gone process.
    if (n == 0)
        errno = ESRCH;
    if (n <= 0)
        return false;
    if (!parse_stat(std::string_view(scratch_.data(), static_cast<size_t>(n)), out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool procfs::read_euid(int pid, uint32_t *euid) const
{
    char name[16];
    snprintf(name, sizeof name, "%d", pid);
    struct stat st;
    if (fstatat(root_.get(), name, &st, 0) == -1) {
        errno = gone_as_esrch(errno);
        return false;
    }
    *euid = st.st_uid;
    return true;
}

bool procfs::read_process(int pid, os::kinfo_proc *kp, int *threads) const
{
    stat_fields st;
    uint32_t euid;
    // kp is written only after both reads succeed, so on failure it is untouched and errno comes
    // from the failing step.
    if (!read_stat(pid, &st) || !read_euid(pid, &euid))
        return false;
    *threads = st.threads;
    kp->ki_pid = pid;
    kp->ki_ppid = st.ppid;
    kp->ki_uid = euid;
    // Only Z and X map to SZOMB; every other state, sleeping or stopped included, is SRUN.
    kp->ki_stat = (st.state == 'Z' || st.state == 'X') ? os::SZOMB : os::SRUN;
    kp->ki_start = timeval_from_us(wall_us_from_start_ticks(st.start_ticks));
    kp->ki_exectime = {};
    return true;
}

bool procfs::is_process(int pid) const
{
    ssize_t n = read(pid, "status", scratch_);
    // Tgid equals pid only for a thread group leader; a thread's status names its leader's Tgid. A
    // missing or empty file gives false.
    return n > 0 && parse_tgid(std::string_view(scratch_.data(), static_cast<size_t>(n))) == pid;
}

} // namespace linux_layer
