// Reading identity and context from /proc and /sys.
#include "platform/linux/proc/identity_read.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "platform/linux/proc/proc_parse.h"

namespace linux_layer {

namespace {

// Reads a /proc/PID file such as loginuid or sessionid. An unreadable or empty file gives none, as
// does whatever parse_audit_number rejects.
std::optional<unsigned int> audit_number(const procfs &proc, int pid, const char *file)
{
    std::vector<char> bytes;
    ssize_t n = proc.read(pid, file, bytes);
    if (n <= 0)
        return std::nullopt;
    return parse_audit_number(std::string_view(bytes.data(), static_cast<size_t>(n)));
}

// A single fread of at most 4096 bytes; "e" opens the file close-on-exec.
std::optional<std::string> whole_file(const char *path)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return std::nullopt;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    return std::string(buf, n);
}

} // namespace

// ticks = ns / (1e9 / hz). With hz 100, a tick is 10,000,000 ns, so 2,500,000,000 ns gives 250. An
// hz that does not divide 1e9 exactly gives 0, not known.
uint64_t ticks_from_boot_ns(uint64_t ns)
{
    static const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0 || 1000000000 % hz != 0)
        return 0;
    return ns / static_cast<uint64_t>(1000000000 / hz);
}

void read_identity(const procfs &proc, int pid, exec_facts &f)
{
    os::kinfo_proc &kp = f.record;
    stat_fields st;
    if (!proc.read_stat(pid, &st))
        return;
    kp.boot_start = st.start_ticks;
    // tty_nr 0 is stored as NO_TERMINAL.
    kp.ki_tdev = st.tty_nr ? st.tty_nr : os::NO_TERMINAL;
    if (std::optional<unsigned int> uid = audit_number(proc, pid, "loginuid"))
        kp.login_uid = *uid;
    std::optional<unsigned int> session = audit_number(proc, pid, "sessionid");
    // A session id above INT32_MAX does not fit ki_sid and is left unset.
    if (session && *session <= INT32_MAX)
        kp.ki_sid = static_cast<int32_t>(*session);
    std::vector<char> status;
    ssize_t n = proc.read(pid, "status", status);
    if (n > 0) {
        int ns_pid = parse_ns_pid(std::string_view(status.data(), static_cast<size_t>(n)));
        if (ns_pid > 0)
            kp.ns_pid = ns_pid;
    }
    // A parent other than the one the record names (the creator ended, and
    // the process was given to another) is none of this exec's.
    int parent = st.ppid;
    // The parent is read only when stat's ppid equals the record's ki_ppid; a pid of 0 or below
    // stops here too.
    if (parent <= 0 || parent != kp.ki_ppid)
        return;
    stat_fields before;
    if (!proc.read_stat(parent, &before))
        return;
    std::vector<char> comm;
    n = proc.read(parent, "comm", comm);
    if (n > 0) {
        std::string_view name(comm.data(), static_cast<size_t>(n));
        // n > 0, so back() is valid; comm ends with one newline.
        if (name.back() == '\n')
            name.remove_suffix(1);
        f.parent_comm.assign(name);
    }
    char path[os::PATH_SIZE];
    if (proc.read_link(parent, "exe", path, sizeof path) >= 0)
        f.parent_exe = path;
    // Read twice around the others: the same start says the pid was not
    // taken by another process meanwhile.
    stat_fields after;
    // A changed start clears name and exe, and parent_ok stays false.
    if (!proc.read_stat(parent, &after) || after.start_ticks != before.start_ticks) {
        f.parent_comm.clear();
        f.parent_exe.clear();
        return;
    }
    f.parent_ok = true;
    f.parent_pid = parent;
    f.parent_boot_start = before.start_ticks;
}

std::optional<std::string> read_boot_id()
{
    std::optional<std::string> id = whole_file("/proc/sys/kernel/random/boot_id");
    if (!id)
        return std::nullopt;
    // Trailing newlines and spaces are trimmed. What is left must be non-empty and contain no ':'.
    while (!id->empty() && (id->back() == '\n' || id->back() == ' '))
        id->pop_back();
    if (id->empty() || id->find(':') != std::string::npos)
        return std::nullopt;
    return id;
}

std::optional<std::string> read_terminal_name(unsigned int tty_nr)
{
    if (std::optional<std::string> known = terminal_of(tty_nr))
        return known;
    // Splits the kernel's encoding: major is bits 8–19, minor is bits 0–7 joined with bits 20–31.
    // tty_nr 0x8801 gives major 0x88 (136), minor 1.
    unsigned int major = (tty_nr >> 8) & 0xfff;
    unsigned int minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    char path[64];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/uevent", major, minor);
    std::optional<std::string> uevent = whole_file(path);
    return uevent ? parse_devname(*uevent) : std::nullopt;
}

} // namespace linux_layer
