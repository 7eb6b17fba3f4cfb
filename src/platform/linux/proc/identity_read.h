// Who ran a process and from where, as /proc shows it: read at the exec by
// the sources that record nothing in the kernel, and the names the seam
// gives for boot and terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/exec_facts.h"
#include "platform/linux/proc/procfs.h"

namespace linux_layer {

// Reads pid's login uid, audit session, terminal, pid in its namespace and
// start, into facts' record, and its parent's pid, start, name and
// executable, where the parent /proc shows is the one the record names.
// What cannot be read is left not known.
void read_identity(const procfs &proc, int pid, exec_facts &facts);

// Clock ticks, as /proc counts a start, of ns nanoseconds on the boot clock.
uint64_t ticks_from_boot_ns(uint64_t ns);

// This boot's id, from /proc/sys/kernel/random/boot_id; none when unreadable.
std::optional<std::string> read_boot_id();

// The name under /dev of the terminal /proc/PID/stat encodes as tty_nr.
std::optional<std::string> read_terminal_name(unsigned int tty_nr);

} // namespace linux_layer
