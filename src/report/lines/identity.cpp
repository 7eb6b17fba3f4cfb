// Gathering a process's identity and context, and reading container ids out
// of control group paths.
#include "report/lines/identity.h"

#include <array>
#include <cstring>

#include "report/lines/process_facts.h"
#include "report/report_settings.h"

namespace {

// True only for exactly 64 characters, each a digit or a lowercase a–f, so an uppercase id or a
// 63-character string is refused.
bool is_hex_id(std::string_view s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    // substr clamps to the view's length, so a view shorter than prefix yields a shorter piece
    // that cannot compare equal, and no length test is needed.
    return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix)
{
    // The length test comes first because s.size() - suffix.size() would wrap around for a shorter
    // s, and substr throws std::out_of_range for a start past the end.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// systemd's escaping of a unit name: "\x2d" for '-', and so on.
std::string unescaped(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // i + 3 < s.size() makes sure both hex digits s[i + 2] and s[i + 3] exist; a "\x" too near
        // the end is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            int value = 0;
            bool ok = true;
            for (size_t j = i + 2; j < i + 4; j++) {
                char c = s[j];
                int digit = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
                // Once any digit is -1, ok stays false; the value keeps accumulating but is then
                // ignored, and the backslash and what follows are copied literally.
                ok = ok && digit >= 0;
                value = value * 16 + digit;
            }
            // A "\x00" escape is kept as its four characters, so the result never holds a NUL
            // byte. Example: "a\x2db" gives "a-b", with 0x2d decoded at i = 1.
            if (ok && value != 0) {
                out.push_back(static_cast<char>(value));
                // The loop's own i++ completes the skip over all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A group named PREFIX<64 hex digits>SUFFIX by a runtime's systemd driver,
// or <64 hex digits> alone under a runtime's own folder (its cgroupfs driver).
struct scope_pattern {
    std::string_view prefix;
    std::string_view runtime;
};

// The prefix test runs whether or not the part ended in ".scope", so "docker-<64 hex>" alone
// matches too. None of these prefixes begins another, so their order does not change which entry
// wins.
constexpr std::array<scope_pattern, 5> scope_patterns = {{
    {"docker-", "docker"},
    {"cri-containerd-", "containerd"},
    {"crio-", "cri-o"},
    {"libpod-", "podman"},
    {"containerd-", "containerd"},
}};

struct folder_pattern {
    std::string_view folder; // a part of the path before the id
    std::string_view runtime;
};

// Each folder must equal a whole path part, except "kubepods", which also matches any part
// beginning with it, such as "kubepods-burstable.slice".
constexpr std::array<folder_pattern, 5> folder_patterns = {{
    {"docker", "docker"},
    {"libpod_parent", "podman"},
    {"crio", "cri-o"},
    {"containerd", "containerd"},
    {"kubepods", "cri"},
}};

// The container that one part of a path names, path_before being the parts
// above it.
std::optional<container_ref> container_in(std::string_view part, std::string_view path_before)
{
    std::string_view name = part;
    // remove_suffix(6) drops exactly the six characters of ".scope".
    bool scope = ends_with(name, ".scope");
    if (scope)
        name.remove_suffix(6);
    if (scope && starts_with(name, "libpod-conmon-"))
        return std::nullopt; // podman's monitor, beside its container
    // The first pattern whose prefix is followed by exactly 64 hex digits decides; the id is the
    // name after the prefix, without ".scope".
    for (const scope_pattern &p : scope_patterns) {
        if (starts_with(name, p.prefix) && is_hex_id(name.substr(p.prefix.size())))
            return container_ref{std::string(p.runtime), std::string(name.substr(p.prefix.size()))};
    }
    // Example: "machine-foo\x2dbar.scope" yields "foo-bar" under "systemd-nspawn". An empty or
    // "qemu-" name returns nothing at once, so the later checks never see this part.
    if (scope && starts_with(name, "machine-")) {
        std::string machine = unescaped(name.substr(8));
        // libvirt's virtual machines share the naming; they are no containers.
        if (!machine.empty() && !starts_with(machine, "qemu-"))
            return container_ref{"systemd-nspawn", machine};
        return std::nullopt;
    }
    // A bare id counts only under a named folder. Example: part <hex> with path_before
    // "/kubepods/burstable/pod1" tries "pod1", then "burstable", then "kubepods", which gives
    // runtime "cri".
    if (is_hex_id(part)) {
        // The nearest folder above that a runtime names.
        while (!path_before.empty()) {
            size_t slash = path_before.rfind('/');
            std::string_view above =
                slash == std::string_view::npos ? path_before : path_before.substr(slash + 1);
            for (const folder_pattern &p : folder_patterns)
                if (above == p.folder || (p.folder == "kubepods" && starts_with(above, "kubepods")))
                    return container_ref{std::string(p.runtime), std::string(part)};
            if (slash == std::string_view::npos)
                break;
            // Drops the part just tried; with a leading slash the last piece is empty, and the
            // loop ends.
            path_before = path_before.substr(0, slash);
        }
    }
    // "lxc.payload." is 12 characters, so the size test keeps the id from being empty.
    if (starts_with(part, "lxc.payload.") && part.size() > 12)
        return container_ref{"lxc", std::string(part.substr(12))};
    return std::nullopt;
}

} // namespace

// The parts are tried from last to first, and the first hit is returned. Example:
// "/system.slice/docker-<64 hex>.scope" matches at its last part. An empty path, or one whose
// parts match nothing, yields nothing.
std::optional<container_ref> container_of(std::string_view cgroup)
{
    // The innermost container names the process's: from the last part up.
    std::string_view path = cgroup;
    while (!path.empty()) {
        size_t slash = path.rfind('/');
        std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        std::string_view before = slash == std::string_view::npos ? "" : path.substr(0, slash);
        if (std::optional<container_ref> found = container_in(part, before))
            return found;
        if (slash == std::string_view::npos)
            break;
        path = before;
    }
    return std::nullopt;
}

bool identity_wanted()
{
    // Any one of the three settings is enough.
    return report_settings.json || report_settings.journal || report_settings.show_identity;
}

identity_text process_id_of(int pid, uint64_t boot_start)
{
    const char *boot = os::boot_id();
    // A null boot id, a boot_start of 0 or a pid of 0 or less gives nothing. Example: boot "B",
    // pid 42 and start 7 give "B:42:7".
    if (!boot || boot_start == 0 || pid <= 0)
        return std::nullopt;
    return std::string(boot) + ":" + std::to_string(pid) + ":" + std::to_string(boot_start);
}

void gather_identity(process_identity &identity, const os::kinfo_proc &rec,
                     const std::optional<std::string> &cgroup)
{
    identity.id = process_id_of(rec.ki_pid, rec.boot_start);
    // One static record is reused by every call; its fields are read only after process_parent
    // returns 0.
    static os::parent_record parent;
    // The parent's record is used only when its pid is the ppid in rec; otherwise every parent
    // field stays empty.
    if (rec.ki_ppid > 0 && os::process_parent(rec.ki_pid, &parent) == 0 &&
        parent.pid == rec.ki_ppid) {
        identity.parent_id = process_id_of(parent.pid, parent.boot_start);
        if (parent.comm[0])
            identity.parent_name = std::string(parent.comm);
        if (parent.exe[0])
            identity.parent_exe = std::string(parent.exe);
    }
    // The numeric login uid wins. ki_login is read only without one, up to its first NUL and never
    // past its array.
    if (rec.login_uid != os::NO_LOGIN_UID) {
        identity.login_uid = rec.login_uid;
        identity.login_user = user_name(rec.login_uid);
    } else if (rec.ki_login[0]) {
        identity.login_user = std::string(rec.ki_login, strnlen(rec.ki_login, sizeof rec.ki_login));
    }
    // A session of 0 is kept; only a negative one is dropped.
    if (rec.ki_sid >= 0)
        identity.session = rec.ki_sid;
    if (rec.ki_tdev != os::NO_TERMINAL) {
        if (const char *name = os::terminal_name(rec.ki_tdev))
            identity.tty = std::string(name);
    }
    // A jail id above 0 takes precedence, and the cgroup path is parsed only without one; the
    // container's strings are moved into identity.
    if (rec.ki_jid > 0) {
        identity.container_id = std::to_string(rec.ki_jid);
        identity.container_runtime = std::string("jail");
    } else if (cgroup) {
        if (std::optional<container_ref> c = container_of(*cgroup)) {
            identity.container_id = std::move(c->id);
            identity.container_runtime = std::move(c->runtime);
        }
    }
    if (rec.ns_pid > 0)
        identity.ns_pid = rec.ns_pid;
}
