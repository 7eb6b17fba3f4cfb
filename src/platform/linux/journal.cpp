// The system journal: entries go out in the journal's native protocol from
// a sender thread (journal_sender), which keeps every field's bytes and
// sends an entry too large for one datagram in a sealed memory file, so that
// no entry is cut; the tool's messages go through libsystemd's stream.
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include "platform/linux/failure_bell.h"
#include "platform/linux/interrupts.h"
#include "platform/linux/journal_entry.h"
#include "platform/linux/journal_sender.h"
#include "platform/linux/unique_fd.h"
#include "platform/platform.h"

namespace {

using linux_layer::journal_sender;
using linux_layer::unique_fd;

// Where journald takes native entries.
constexpr char JOURNAL_SOCKET[] = "/run/systemd/journal/socket";

// A copy of the standard error the tool was started with, taken when the
// journal's stream replaces it; -1 before.
int original_stderr = -1;

// The standard error the tool was started with, again: a message written
// into a journal stream that has gone would be lost.
void restore_stderr()
{
    if (original_stderr != -1)
        dup2(original_stderr, STDERR_FILENO);
}

// Never freed: at the end its thread may still wait on a journal that takes
// nothing.
journal_sender &sender()
{
    static journal_sender *instance =
        new journal_sender(JOURNAL_SOCKET, linux_layer::interrupt_pending, [](int e) {
            restore_stderr();
            linux_layer::ring_failure_bell(e);
        });
    return *instance;
}

} // namespace

namespace os {

// The seam's journal calls answer 0 or an errno.
int journal_open()
{
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return errno;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, JOURNAL_SOCKET, sizeof JOURNAL_SOCKET);
    return connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
}

int journal_send(const journal_field *fields, int n)
{
    return sender().send(linux_layer::journal_entry_bytes(fields, n)) ? 0 : errno;
}

long finish_journal(bool give_up)
{
    std::optional<std::chrono::milliseconds> limit;
    if (give_up)
        limit = posix_layer::INTERRUPTED_DRAIN;
    if (!sender().drain(limit) && sender().failure() != 0) {
        errno = sender().failure();
        return -1;
    }
    return sender().unsent();
}

int journal_diagnostics()
{
    // libsystemd answers a negative errno.
    int made = sd_journal_stream_fd("forklog", LOG_WARNING, 0);
    if (made < 0)
        return -made;
    auto stream = std::make_shared<unique_fd>(made);
    original_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original_stderr == -1 || dup2(stream->get(), STDERR_FILENO) == -1)
        return errno;
    // The stream's own descriptor stays open to be watched: when journald
    // closes it, the messages go back to where they went before.
    sender().watch_stream(stream->get(), [stream] {
        restore_stderr();
        stream->reset();
    });
    return 0;
}

} // namespace os
