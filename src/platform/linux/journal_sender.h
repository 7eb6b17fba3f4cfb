// Sending journal entries from a thread of their own, so that a journal that
// is slow to take them (journald paused: its socket queues a few datagrams,
// then a send blocks) holds up neither the reading of events nor the end of
// the run: the entries wait in memory, up to a cap, as the output's lines do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/unique_fd.h"
#include "platform/posix/output_writer.h"

namespace linux_layer {

class journal_sender {
public:
    // Sends to the datagram socket at path. interrupted tells, while the
    // sender waits on the journal's behalf, whether the tool has been
    // interrupted; failed is told, on the sender's thread, the errno of the
    // entry that could not be sent, after which nothing more is sent.
    journal_sender(std::string path, std::function<bool()> interrupted,
                   std::function<void(int)> failed, size_t cap = posix_layer::OUTPUT_BACKLOG_CAP);
    // Waits for the entries under way; the journal must take them or fail.
    ~journal_sender();
    journal_sender(const journal_sender &) = delete;
    journal_sender &operator=(const journal_sender &) = delete;

    // Watches fd, a stream into the journal that the sender does not own:
    // once its far end has closed, gone is called once, on the sender's
    // thread.
    void watch_stream(int fd, std::function<void()> gone);
    // Queues one entry in the journal's native format. Waits while the
    // backlog is at the cap, unless interrupted. False with the errno of an
    // entry that could not be sent, or of the sender that could not be made.
    bool send(std::string entry);
    // Waits until every entry queued has been sent, one could not be, the
    // tool is interrupted, or limit has passed. Whether all were sent.
    bool drain(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // The entries queued and not yet sent.
    long unsent() const;
    // The errno of the entry that could not be sent, or 0.
    int failure() const;

private:
    static constexpr std::chrono::milliseconds CHECK_INTERVAL{10};
    void start();
    void run();
    // Blocks until an entry is queued, stopping is asked, or the watched
    // stream has closed; without the lock.
    void wait_for_work();
    bool deliver(const std::string &entry) const;

    std::string path_;
    std::function<bool()> interrupted_;
    std::function<void(int)> failed_;
    size_t cap_;
    unique_fd socket_;
    unique_fd wake_;     // an eventfd: work has come
    int made_errno_ = 0; // why the socket or the eventfd could not be made
    mutable std::mutex mutex_;
    std::condition_variable progress_; // an entry was sent, or failed
    std::deque<std::string> backlog_;
    size_t bytes_ = 0;     // in backlog_ and in the entry being sent
    bool sending_ = false; // an entry is on its way
    int failure_ = 0;
    bool stopping_ = false;
    int stream_ = -1;
    std::function<void()> stream_gone_;
    std::thread thread_;
};

} // namespace linux_layer
