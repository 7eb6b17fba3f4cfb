// The running system's process records through libkvm, in the seam's shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/freebsd/lineage.h"
#include "platform/platform.h"

struct __kvm;
struct kinfo_proc;

namespace freebsd_layer {

// When the system booted, in microseconds on the clock of gettimeofday as
// it is set now; 0 when it cannot be read.
int64_t boot_time_us();

class process_records {
public:
    // links give each process's creator, and the place of a creator that
    // the system no longer has.
    explicit process_records(lineage &links) : links_(links) {}
    ~process_records();
    process_records(const process_records &) = delete;
    process_records &operator=(const process_records &) = delete;

    // Opens the running system; false with errno.
    bool open();

    // Every process, one record each; null with the error kept.
    os::kinfo_proc *all(int *count);
    // pid's record; null with the error kept when it cannot be read. A
    // creator that has been reaped while what it made lives on is answered
    // from the links: a zombie's record with its own creator as parent.
    os::kinfo_proc *one(int pid);

    // The arguments or the environment of the process whose record the
    // last all or one gave as kp; null with the error kept. An empty
    // environment is an empty vector.
    char **argv(const os::kinfo_proc *kp);
    char **envv(const os::kinfo_proc *kp);

    const char *error() const { return error_.c_str(); }

private:
    bool convert(const char *records, int count);
    const struct kinfo_proc *system_record(const os::kinfo_proc *kp);
    char **vector(const os::kinfo_proc *kp, bool environment);
    void keep_error(const char *what);

    lineage &links_;
    bool gone_ = false; // the last answer came from the links
    struct __kvm *kd_ = nullptr;
    std::vector<os::kinfo_proc> records_;
    std::vector<char> system_records_; // the same, as the system gave them
    std::vector<char> spare_;          // a record asked for again
    size_t record_size_ = 0;
    std::string error_;
};

} // namespace freebsd_layer
