// Files the tool creates for its output, readable by their owner alone.
#pragma once

namespace posix_layer {

// Opens path write-only and close-on-exec, with extra_flags (O_TRUNC or
// O_APPEND). A missing file is created with mode 0600 whatever the umask;
// an existing one keeps its mode, which is its owner's choice. A
// descriptor, or -1 with errno.
int open_private(const char *path, int extra_flags);

} // namespace posix_layer
