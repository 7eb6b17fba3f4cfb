// Stopping exec calls with a seccomp filter, and reading them with ptrace.
#include "platform/linux/sources/ptrace/exec_calls.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>

namespace linux_layer {

namespace {

#if defined(__x86_64__)
constexpr uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t NATIVE_ARCH = 0; // no filter: the calls go unseen
#endif

// A word longer than this, or words past this in all, are not read: the
// line shows what was.
constexpr size_t WORD_MAX = 128 * 1024;
constexpr size_t WORDS_BYTES_MAX = 256 * 1024;
constexpr size_t WORDS_MAX = 4096;

// Bytes of tid's memory at addr into buf; how many could be read.
size_t read_memory(int tid, uint64_t addr, void *buf, size_t len)
{
    iovec local = {buf, len};
    iovec remote = {reinterpret_cast<void *>(addr), len};
    ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The NUL-terminated string at addr, up to max bytes, a page at a time, so
// that a string that ends before an unmapped page is read whole. False when
// nothing could be read.
bool read_string(int tid, uint64_t addr, size_t max, std::string *out)
{
    out->clear();
    char page[4096];
    while (out->size() < max) {
        size_t want = sizeof page - (addr % sizeof page);
        size_t n = read_memory(tid, addr, page, want);
        if (n == 0)
            return !out->empty();
        size_t len = strnlen(page, n);
        out->append(page, len);
        if (len < n)
            return true;
        addr += n;
    }
    out->resize(max);
    return true;
}

} // namespace

int filter_exec_calls()
{
    if (NATIVE_ARCH == 0)
        return ENOSYS;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
    };
    sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0)
        return 0;
    if (errno != EACCES)
        return errno;
    // Without the privilege a filter needs no_new_privs: a set-user-ID
    // program traced by an unprivileged tracer runs without its privilege
    // anyway.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        return errno;
    return 0;
}

std::shared_ptr<failed_exec_facts> read_exec_call(int tid)
{
    __ptrace_syscall_info info = {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP || info.arch != NATIVE_ARCH)
        return nullptr;
    uint64_t path, argv;
    if (info.seccomp.nr == SYS_execve) {
        path = info.seccomp.args[0];
        argv = info.seccomp.args[1];
    } else if (info.seccomp.nr == SYS_execveat) {
        path = info.seccomp.args[1];
        argv = info.seccomp.args[2];
    } else {
        return nullptr;
    }
    auto f = std::make_shared<failed_exec_facts>();
    read_string(tid, path, 4096, &f->path);
    std::string word;
    for (size_t i = 0; argv && i < WORDS_MAX && f->argv_bytes.size() < WORDS_BYTES_MAX; i++) {
        uint64_t at = 0;
        if (read_memory(tid, argv + i * sizeof at, &at, sizeof at) != sizeof at || at == 0)
            break;
        if (!read_string(tid, at, WORD_MAX, &word))
            break;
        f->argv_bytes.insert(f->argv_bytes.end(), word.begin(), word.end());
        f->argv_bytes.push_back('\0');
    }
    return f;
}

int exec_call_error(int tid)
{
    __ptrace_syscall_info info = {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_EXIT || !info.exit.is_error)
        return 0;
    return static_cast<int>(-info.exit.rval);
}

} // namespace linux_layer
