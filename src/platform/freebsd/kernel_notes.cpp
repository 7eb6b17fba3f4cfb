// Turning the kernel's notes into the seam's.
#include "platform/freebsd/kernel_notes.h"

namespace freebsd_layer {

void kernel_notes::queue(const kernel_note &k, uint32_t fflags, int64_t data)
{
    struct os::kevent e = {};
    e.ident = k.ident;
    e.filter = k.filter;
    e.flags = k.flags;
    e.fflags = fflags;
    e.data = data;
    waiting_.push_back(e);
}

void kernel_notes::take(const kernel_note *notes, int n)
{
    for (int i = 0; i < n; i++) {
        const kernel_note &k = notes[i];
        if (k.filter != os::EVFILT_PROC) {
            queue(k, k.fflags, k.data);
            continue;
        }
        int pid = static_cast<int>(k.ident);
        // A child note's data is its creator, unless the process has ended
        // since: then the exit's status has taken its place.
        if ((k.fflags & os::NOTE_CHILD) && !(k.fflags & os::NOTE_EXIT))
            links_.created(pid, static_cast<int>(k.data));
        if ((k.fflags & KERNEL_NOTE_TRACKERR) && untracked_++ == 0)
            first_untracked_parent_ = pid;
        // One knote gathers every event until it is read: an exec and the
        // end that followed it are both told, in the order they happened.
        // A creation is told with the first of them, with its creator where
        // the kernel's data still holds it.
        int64_t creator = (k.fflags & os::NOTE_CHILD) && !(k.fflags & os::NOTE_EXIT) ? k.data : 0;
        uint32_t created = k.fflags & os::NOTE_CHILD;
        if (k.fflags & os::NOTE_EXEC) {
            queue(k, k.fflags & ~os::NOTE_EXIT, creator);
            created = 0;
        }
        if (k.fflags & os::NOTE_EXIT)
            queue(k, (k.fflags & ~(os::NOTE_EXEC | os::NOTE_CHILD)) | created, k.data);
        if (!(k.fflags & (os::NOTE_EXEC | os::NOTE_EXIT)))
            queue(k, k.fflags, creator);
    }
}

bool kernel_notes::is_interrupt(int signo) const
{
    for (int s : interrupts_signals_)
        if (s == signo)
            return true;
    return false;
}

int kernel_notes::hand_out(struct os::kevent *events, int nevents)
{
    for (int pid : ends_handed_out_)
        links_.ended(pid);
    ends_handed_out_.clear();
    int n = 0;
    while (n < nevents && !waiting_.empty()) {
        const struct os::kevent &e = waiting_.front();
        if (e.filter == os::EVFILT_PROC && (e.fflags & os::NOTE_EXIT))
            ends_handed_out_.push_back(static_cast<int>(e.ident));
        if (e.filter == os::EVFILT_SIGNAL && is_interrupt(static_cast<int>(e.ident)))
            interrupts_ += e.data > 0 ? static_cast<uint64_t>(e.data) : 1;
        events[n++] = e;
        waiting_.pop_front();
    }
    return n;
}

} // namespace freebsd_layer
