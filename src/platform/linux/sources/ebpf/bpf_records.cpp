// Putting each exec back together from the ring's records.
#include "platform/linux/sources/ebpf/bpf_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/linux/clocks.h"
#include "platform/linux/proc/identity_read.h"

namespace linux_layer {

namespace {

// Counts the bytes of one exec's whole data stream over all its records; size_t keeps the sum of
// five 32-bit lengths from wrapping.
size_t total_length(const rec_exec &h)
{
    return size_t{h.argv_len} + h.env_len + h.exe_len + h.cwd_len + h.parent_exe_len;
}

// Path components come from the last to the first.
std::string join_path(const char *bytes, size_t len, bool deleted)
{
    std::vector<std::string> parts;
    // Each component ends in a NUL. A last one without a NUL is bounded by strnlen, and i then
    // steps past len, which ends the loop. Example: "bin\0usr\0" gives parts bin and usr, then
    // "/usr/bin".
    for (size_t i = 0; i < len;) {
        size_t n = strnlen(bytes + i, len - i);
        parts.emplace_back(bytes + i, n);
        i += n + 1;
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        path.push_back('/');
        path.append(*it);
    }
    if (path.empty())
        path.assign(1, '/');
    if (deleted)
        path.append(" (deleted)");
    return path;
}

// Who ran it and from where, as the kernel had it at the exec. A parent
// outside the reader's namespace has no pid there, and is left out.
void identity_of(const rec_exec &h, exec_facts &f)
{
    os::kinfo_proc &kp = f.record;
    kp.boot_start = ticks_from_boot_ns(h.boot_ns);
    if (h.login_uid != os::NO_LOGIN_UID)
        kp.login_uid = h.login_uid;
    // A session above INT32_MAX would turn negative in ki_sid, so it is left unset, like
    // 4294967295.
    if (h.session != 4294967295u && h.session <= INT32_MAX)
        kp.ki_sid = static_cast<int32_t>(h.session);
    kp.ki_tdev = h.tty ? h.tty : os::NO_TERMINAL;
    if (h.ns_pid > 0 && h.ns_pid <= INT32_MAX)
        kp.ns_pid = static_cast<int32_t>(h.ns_pid);
    // A zero ppid marks a parent with no pid in the reader's namespace, so parent_ok stays false
    // and no parent field is filled.
    if (h.ppid == 0)
        return;
    f.parent_ok = true;
    f.parent_pid = static_cast<int>(h.ppid);
    f.parent_boot_start = ticks_from_boot_ns(h.parent_boot_ns);
    f.parent_comm.assign(h.parent_comm, strnlen(h.parent_comm, sizeof h.parent_comm));
}

// The facts of an exec; without its data when not whole, so that every
// query about it is answered from /proc rather than from part of an area.
std::shared_ptr<exec_facts> facts_of(const rec_exec &h, const std::vector<char> &data, bool whole)
{
    auto f = std::make_shared<exec_facts>();
    f->record.ki_pid = static_cast<int>(h.tgid);
    f->record.ki_ppid = static_cast<int>(h.ppid);
    f->record.ki_uid = h.euid;
    f->record.ki_stat = os::SRUN;
    f->record.ki_start =
        timeval_from_us(wall_us_from_monotonic_ns(static_cast<int64_t>(h.start_ns)));
    f->record.ki_exectime =
        timeval_from_us(wall_us_from_monotonic_ns(static_cast<int64_t>(h.time_ns)));
    f->cgroup_id = h.cgroup_id;
    if (h.flags & EXEC_IDENTITY)
        identity_of(h, *f);
    // The caller judges whether the data arrived whole. A stream that is not whole leaves every
    // data field at its default.
    if (!whole)
        return f;
    // The areas lie back to back in the order the header lists their lengths, so p steps over each
    // in turn. When whole is true, data holds exactly total_length bytes.
    const char *p = data.data();
    f->argv_ok = h.argv_len > 0;
    f->argv_cut = (h.flags & EXEC_ARGV_CUT) != 0;
    f->argv_bytes.assign(p, p + h.argv_len);
    p += h.argv_len;
    f->env_ok = (h.flags & EXEC_ENV_SENT) != 0;
    f->env_cut = (h.flags & EXEC_ENV_CUT) != 0;
    f->env_bytes.assign(p, p + h.env_len);
    p += h.env_len;
    // One flag covers both paths, so a cut in either leaves neither marked as valid; the strings
    // are still built.
    bool paths_ok = !(h.flags & EXEC_PATH_CUT);
    f->exe_ok = paths_ok && h.exe_len > 0;
    f->exe = join_path(p, h.exe_len, h.flags & EXEC_EXE_DELETED);
    p += h.exe_len;
    f->cwd_ok = paths_ok && h.cwd_len > 0;
    f->cwd = join_path(p, h.cwd_len, h.flags & EXEC_CWD_DELETED);
    p += h.cwd_len;
    if ((h.flags & EXEC_IDENTITY) && f->parent_ok && h.parent_exe_len > 0 &&
        !(h.flags & EXEC_PARENT_CUT))
        f->parent_exe = join_path(p, h.parent_exe_len, h.flags & EXEC_PARENT_DELETED);
    return f;
}

// A failed call: the file it was given, then its words; a record cut short
// by its own lengths is passed over, as a corrupt one.
void failed_exec(const void *data, size_t size, event_sink &sink)
{
    rec_exec_failed h;
    memcpy(&h, data, sizeof h);
    const char *p = static_cast<const char *>(data) + sizeof h;
    // take has already checked that size is at least sizeof h, so room cannot wrap.
    size_t room = size - sizeof h;
    // The argument test subtracts rather than adds, so path_len plus argv_len cannot overflow.
    // Example: with room 100 and path_len 10, an argv_len of 95 is rejected because 95 > 90.
    if (h.path_len == 0 || h.path_len > room || h.argv_len > room - h.path_len)
        return;
    auto f = std::make_shared<failed_exec_facts>();
    f->path.assign(p, strnlen(p, h.path_len));
    f->argv_bytes.assign(p + h.path_len, p + h.path_len + h.argv_len);
    // A word list cut off mid-word still gets a closing NUL, so it splits into words the same way
    // as a whole one.
    if (!f->argv_bytes.empty() && f->argv_bytes.back() != '\0')
        f->argv_bytes.push_back('\0');
    f->error = h.error;
    sink.on_exec_failed(static_cast<int>(h.tgid), static_cast<int64_t>(h.time_ns), std::move(f));
}

} // namespace

void bpf_records::finish(assembly &a, bool whole, event_sink &sink)
{
    a.active = false;
    sink.on_exec(static_cast<int>(a.head.tgid), static_cast<int64_t>(a.head.time_ns),
                 facts_of(a.head, a.data, whole));
}

void bpf_records::add_data(assembly &a, const char *bytes, size_t len, event_sink &sink)
{
    // Bytes beyond the header's lengths are dropped, so data never exceeds total_length and the
    // equality below holds only once.
    size_t room = total_length(a.head) - a.data.size();
    a.data.insert(a.data.end(), bytes, bytes + std::min(len, room));
    if (a.data.size() == total_length(a.head))
        finish(a, true, sink);
}

void bpf_records::start_exec(const rec_exec *h, size_t size, event_sink &sink)
{
    unsigned cpu = h->chunk.cpu;
    // The assemblies and sequences grow to the highest CPU seen. The value -1 marks a CPU with no
    // exec yet, so its first seq reports no loss.
    if (cpu >= assemblies_.size()) {
        assemblies_.resize(cpu + 1);
        next_seq_.resize(cpu + 1, -1);
    }
    assembly &a = assemblies_[cpu];
    if (a.active) // its last records found no room: /proc answers for it
        finish(a, false, sink);
    int64_t seq = static_cast<int64_t>(h->chunk.seq);
    // Example: next 7 and seq 10 mean that exec records 7 to 9 were lost, so 3 is reported; a seq
    // not above next reports nothing.
    if (next_seq_[cpu] >= 0 && seq > next_seq_[cpu])
        sink.on_lost(static_cast<uint64_t>(seq - next_seq_[cpu]));
    next_seq_[cpu] = seq + 1;
    a.active = true;
    a.head = *h;
    a.data.clear();
    // An exec with no data is whole at once. Otherwise its data starts right after the header and
    // is bounded by the record's real size in case len claims more.
    if (total_length(a.head) == 0)
        finish(a, true, sink);
    else
        add_data(a, reinterpret_cast<const char *>(h + 1),
                 std::min<size_t>(h->chunk.len, size - sizeof *h), sink);
}

void bpf_records::more_exec(const rec_chunk *c, size_t size, event_sink &sink)
{
    // A continuation whose CPU or seq does not match the exec being gathered there belongs to an
    // exec already finished or lost, and is dropped.
    if (c->cpu >= assemblies_.size())
        return;
    assembly &a = assemblies_[c->cpu];
    if (!a.active || a.head.chunk.seq != c->seq)
        return;
    add_data(a, reinterpret_cast<const char *>(c + 1), std::min<size_t>(c->len, size - sizeof *c),
             sink);
}

void bpf_records::take(const void *data, size_t size, event_sink &sink)
{
    // Fork, exit and failed records are copied out with memcpy. An unknown type, or a record
    // shorter than its struct, is ignored.
    if (size < sizeof(unsigned int))
        return;
    unsigned int type;
    memcpy(&type, data, sizeof type);
    if (type == REC_FORK && size >= sizeof(rec_fork)) {
        rec_fork r;
        memcpy(&r, data, sizeof r);
        sink.on_fork(static_cast<int>(r.parent_tgid), static_cast<int>(r.child_tgid),
                     static_cast<int64_t>(r.start_ns));
    } else if (type == REC_EXIT && size >= sizeof(rec_exit)) {
        rec_exit r;
        memcpy(&r, data, sizeof r);
        sink.on_exit(static_cast<int>(r.tgid), r.status, static_cast<int64_t>(r.time_ns));
    } else if (type == REC_MORE && size >= sizeof(rec_chunk)) {
        more_exec(static_cast<const rec_chunk *>(data), size, sink);
    } else if (type == REC_EXEC && size >= sizeof(rec_exec)) {
        start_exec(static_cast<const rec_exec *>(data), size, sink);
    } else if (type == REC_EXEC_FAILED && size >= sizeof(rec_exec_failed)) {
        failed_exec(data, size, sink);
    }
}

void bpf_records::dropped(uint64_t count, event_sink &sink)
{
    // A lost record may be any exec's REC_MORE, so every exec still being gathered is finished
    // without its data and answered from /proc.
    if (count == 0)
        return;
    sink.on_lost(count);
    for (assembly &a : assemblies_)
        if (a.active)
            finish(a, false, sink);
}

} // namespace linux_layer
