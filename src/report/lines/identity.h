// Who ran a process and from where: its lasting identity, its parent, the
// login and session behind it, its terminal and its container, gathered into
// a line's record when the output shows them (JSON Lines, the journal, -i).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// A fact as read: nothing where it could not be read.
using identity_text = std::optional<std::string>;

struct process_identity {
    // "BOOT:PID:START": the boot id, the pid and the start counted from the
    // boot (kinfo_proc's boot_start); the same in every line of one process,
    // and a child's parent_id is its parent's id.
    identity_text id;
    identity_text parent_id;
    identity_text parent_name; // the name the kernel gives the parent's program
    identity_text parent_exe;
    std::optional<uint32_t> login_uid;
    identity_text login_user;
    std::optional<int> session;
    identity_text tty; // "pts/3"
    identity_text container_id;
    identity_text container_runtime;
    std::optional<int> ns_pid; // its pid in its container's pid namespace
};

// A process's identity from the boot id, its pid and boot_start; nothing
// when either is not known.
identity_text process_id_of(int pid, uint64_t boot_start);

struct container_ref {
    std::string runtime;
    std::string id;
};
// The container a control group path names, by the patterns of the runtimes
// that name their groups after their containers; nothing for any other path.
std::optional<container_ref> container_of(std::string_view cgroup);

// Fills identity with what rec, the process's record at its exec, and the
// platform's answers about pid say; cgroup is its control group's path
// where it was read.
void gather_identity(process_identity &identity, const os::kinfo_proc &rec,
                     const std::optional<std::string> &cgroup);
