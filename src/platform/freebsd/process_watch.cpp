// Watching processes with kqueue: the system calls; the decisions are in
// kernel_notes and answers. The seam comes first (its header): below, the
// names of its constants are the system's macros, of the same values.
#include "platform/freebsd/process_watch.h"

#include <sys/types.h>
#include <sys/event.h>
#include <sys/sysctl.h>
#include <sys/user.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/posix/message.h"

static_assert(freebsd_layer::KERNEL_NOTE_TRACKERR == NOTE_TRACKERR &&
                  freebsd_layer::KERNEL_EV_ERROR == EV_ERROR &&
                  freebsd_layer::KERNEL_EV_RECEIPT == EV_RECEIPT,
              "the kernel's bits are the system's");

namespace freebsd_layer {

namespace {

constexpr int MAX_NOTES = 64;

// Whether pid is a process that has not ended.
bool alive(int pid)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct kinfo_proc kp;
    size_t len = sizeof kp;
    if (sysctl(mib, 4, &kp, &len, nullptr, 0) != 0 || len < sizeof kp)
        return false;
    return kp.ki_stat != SZOMB;
}

} // namespace

process_watch::process_watch(lineage &links, interrupt_tally &interrupts)
    : notes_(links, {SIGINT, SIGTERM, SIGQUIT}), interrupts_(interrupts)
{
}

process_watch::~process_watch()
{
    if (kq_ != -1)
        close(kq_);
}

int process_watch::open()
{
    kq_ = ::kqueue();
    return kq_;
}

int process_watch::apply(const struct os::kevent *changes, int n,
                         std::vector<change_outcome> &outcomes)
{
    outcomes.assign(static_cast<size_t>(n), change_outcome{});
    std::vector<struct ::kevent> list;
    std::vector<int> of_change; // the change each entry of list is
    for (int i = 0; i < n; i++) {
        const struct os::kevent &c = changes[i];
        outcomes[static_cast<size_t>(i)].filter = c.filter;
        if (c.filter == 0)
            continue;
        // The kernel lets a watch without exit notes onto a zombie, which
        // would never tell anything.
        if (c.filter == EVFILT_PROC && !(c.fflags & NOTE_EXIT) &&
            !alive(static_cast<int>(c.ident))) {
            outcomes[static_cast<size_t>(i)].error = ESRCH;
            continue;
        }
        struct ::kevent k;
        EV_SET(&k, c.ident, c.filter, c.flags | EV_RECEIPT, c.fflags, 0, nullptr);
        list.push_back(k);
        of_change.push_back(i);
    }
    if (!list.empty()) {
        // With a receipt asked for, every change is tried and answered in
        // order; without one the kernel would stop at the first failure.
        std::vector<struct ::kevent> receipts(list.size());
        int size = static_cast<int>(list.size());
        int got = ::kevent(kq_, list.data(), size, receipts.data(), size, nullptr);
        if (got == -1)
            return errno;
        for (int j = 0; j < got && j < size; j++) {
            const struct ::kevent &r = receipts[static_cast<size_t>(j)];
            if (r.flags & EV_ERROR)
                outcomes[static_cast<size_t>(of_change[static_cast<size_t>(j)])].error =
                    static_cast<int>(r.data);
        }
    }
    return registration_error(outcomes.data(), n);
}

int process_watch::wait(struct os::kevent *events, int nevents)
{
    if (!notes_.pending()) {
        struct ::kevent got[MAX_NOTES];
        int n = ::kevent(kq_, nullptr, 0, got, nevents < MAX_NOTES ? nevents : MAX_NOTES, nullptr);
        if (n <= 0)
            return n;
        kernel_note plain[MAX_NOTES];
        for (int i = 0; i < n; i++)
            plain[i] = {got[i].ident, got[i].filter, got[i].flags, got[i].fflags, got[i].data};
        uint64_t untracked = notes_.untracked();
        notes_.take(plain, n);
        // The kernel could not put a child of a watched process under
        // watch: what that child runs is not seen.
        if (untracked == 0 && notes_.untracked() > 0)
            posix_layer::message("warning: the kernel could not watch a new process (of %d); "
                                 "what it runs is not shown",
                                 notes_.first_untracked_parent());
    }
    uint64_t before = notes_.interrupts_handed_out();
    int n = notes_.hand_out(events, nevents);
    interrupts_.handed_out(notes_.interrupts_handed_out() - before);
    return n;
}

} // namespace freebsd_layer
