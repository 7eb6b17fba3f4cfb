// Creator links that outlive their creators while they place someone.
#include "platform/freebsd/lineage.h"

namespace freebsd_layer {

void lineage::created(int child, int creator)
{
    if (child <= 0 || creator <= 0 || child == creator)
        return;
    // A pid handed out again: the new process's own link replaces the old
    // one's. Children the old process left keep pointing here.
    unlink(child);
    entry &e = known_[child];
    e.creator = creator;
    e.system_ppid = 0;
    e.ended = false;
    known_[creator].children++;
}

void lineage::read(int pid, int system_ppid)
{
    // Kept for every process read, so that one that ends while what it
    // made lives on can still be placed; its exit note forgets it.
    if (pid > 0)
        known_[pid].system_ppid = system_ppid;
}

void lineage::ended(int pid)
{
    auto it = known_.find(pid);
    if (it == known_.end())
        return;
    it->second.ended = true;
    forget_if_done(pid);
}

int lineage::parent(int pid, int system_ppid) const
{
    auto it = known_.find(pid);
    return it != known_.end() && it->second.creator ? it->second.creator : system_ppid;
}

bool lineage::gone(int pid, int *parent) const
{
    auto it = known_.find(pid);
    if (it == known_.end() || it->second.children == 0)
        return false;
    *parent = it->second.creator ? it->second.creator : it->second.system_ppid;
    return true;
}

void lineage::unlink(int pid)
{
    auto it = known_.find(pid);
    if (it == known_.end() || it->second.creator == 0)
        return;
    int creator = it->second.creator;
    it->second.creator = 0;
    auto up = known_.find(creator);
    if (up != known_.end() && up->second.children > 0) {
        up->second.children--;
        forget_if_done(creator);
    }
}

void lineage::forget_if_done(int pid)
{
    // Up the links, each ended process that places no one any more goes.
    while (pid > 0) {
        auto it = known_.find(pid);
        if (it == known_.end() || !it->second.ended || it->second.children > 0)
            return;
        int creator = it->second.creator;
        known_.erase(it);
        auto up = known_.find(creator);
        if (up == known_.end() || up->second.children == 0)
            return;
        up->second.children--;
        pid = creator;
    }
}

} // namespace freebsd_layer
