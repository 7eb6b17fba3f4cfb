// Asking the system for the facts the optional fields show.
#include "report/lines/process_facts.h"

#include <string_view>

read_text user_name(uint32_t uid)
{
    const os::passwd *pw = os::getpwuid(uid);
    // A missing entry and an entry with a null name both give nothing; otherwise the name is
    // copied.
    return pw && pw->pw_name ? read_text(pw->pw_name) : std::nullopt;
}

read_text control_group(int pid)
{
    char buffer[os::PATH_SIZE];
    // len starts as the buffer's size and is passed to process_cgroup by address.
    size_t len = sizeof buffer;
    return os::process_cgroup(pid, buffer, &len) == 0 ? read_text(buffer) : std::nullopt;
}

// Example: "/system.slice/nginx.service/x" tries "x", then returns "nginx.service". A part that is
// only a suffix, such as ".service", is skipped, since it must be longer than the suffix.
read_text unit_of(const std::string &cgroup)
{
    std::string_view path(cgroup);
    while (!path.empty()) {
        size_t slash = path.rfind('/');
        std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        for (std::string_view kind : {".service", ".scope", ".socket", ".mount", ".swap"})
            if (part.size() > kind.size() && part.substr(part.size() - kind.size()) == kind)
                return std::string(part);
        if (slash == std::string_view::npos)
            break;
        path = path.substr(0, slash);
    }
    return std::nullopt;
}

read_text working_directory(int pid)
{
    // One static record is reused by every call.
    static os::kinfo_file record;
    size_t len = sizeof record;
    return os::sysctl_proc_cwd(pid, &record, &len) == 0 ? read_text(record.kf_path) : std::nullopt;
}

read_text executable_path(int pid)
{
    char buffer[os::PATH_SIZE];
    size_t len = sizeof buffer;
    return os::sysctl_proc_pathname(pid, buffer, &len) == 0 ? read_text(buffer) : std::nullopt;
}

os::timeval exec_time(const os::kinfo_proc *kp)
{
    // A null record, or an exec time whose two fields are both zero, falls back to the current
    // time.
    if (kp && (kp->ki_exectime.tv_sec != 0 || kp->ki_exectime.tv_usec != 0))
        return kp->ki_exectime;
    return time_now();
}

os::timeval time_now()
{
    os::timeval now;
    os::gettimeofday(&now);
    return now;
}

std::optional<std::vector<std::string>> copied(char *const *words)
{
    // A null array gives nothing, while an array whose first entry is null gives an empty vector.
    if (!words)
        return std::nullopt;
    std::vector<std::string> list;
    for (char *const *word = words; *word; word++)
        list.emplace_back(*word);
    return list;
}
