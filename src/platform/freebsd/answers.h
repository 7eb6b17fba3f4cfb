// How the system's answers about a process are read: libkvm's vectors, the
// path sysctls and the receipts of a registration. Plain values only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace freebsd_layer {

enum class vector_kind { arguments, environment };

// What a libkvm vector call gave: words, none at all, or a failure with
// *error set. libkvm answers an empty vector with null and leaves errno as
// it was (the layer clears it before the call): an environment may be
// empty, an argument vector never is, so an empty one is a process that
// has ended and taken its arguments with it.
enum class vector_answer { words, empty, failed };
vector_answer read_vector(vector_kind kind, bool got_vector, int errno_after, int *error);

// Whether the executable-path sysctl named a file: it succeeds with no
// bytes once an ending process has let go of its executable.
bool path_named(int result, size_t length, const char *path);
// Whether the working-directory sysctl named one: the kernel leaves the
// path empty, and still succeeds, when it cannot build it.
bool directory_named(int result, const char *path);

// One change of a registration and what became of it: error is the errno
// of its receipt, or of the layer's own refusal; 0 when it took.
struct change_outcome {
    int16_t filter;
    int error;
};

// The errno that the registration call as a whole reports, 0 for none:
// the first failure. In a call of several changes (a snapshot's) a process
// watch refused with ESRCH is passed over, since that process ended
// between the snapshot and the call; a single change is told as it went.
int registration_error(const change_outcome *outcomes, int n);

} // namespace freebsd_layer
