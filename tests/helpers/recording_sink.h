// An event sink that writes down every call, for tests of the sources'
// record handling.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/event_sink.h"

// Each override turns its call into one line of text in calls, so a test can check a whole
// sequence of sink calls with a single vector comparison.
class recording_sink : public linux_layer::event_sink {
public:
    void on_fork(int parent, int child, int64_t ns) override
    {
        calls.push_back("fork " + std::to_string(parent) + " " + std::to_string(child) + " @" +
                        std::to_string(ns));
    }
    void on_thread(int tgid) override { calls.push_back("thread " + std::to_string(tgid)); }
    void on_exec(int tgid, int64_t ns, std::shared_ptr<linux_layer::exec_facts> f) override
    {
        // The suffix tells three cases apart: no facts at all adds nothing, facts with argv_ok
        // false add " without data", and facts with arguments add " with facts".
        calls.push_back("exec " + std::to_string(tgid) + " @" + std::to_string(ns) +
                        (f ? (f->argv_ok ? " with facts" : " without data") : ""));
        // The pointer is kept even when null, so facts[i] always belongs to the i-th exec line.
        facts.push_back(std::move(f));
    }
    void on_uid(int tgid, uint32_t euid) override
    {
        calls.push_back("uid " + std::to_string(tgid) + " " + std::to_string(euid));
    }
    void on_exit(int tgid, int status, int64_t ns) override
    {
        calls.push_back("exit " + std::to_string(tgid) + " " + std::to_string(status) + " @" +
                        std::to_string(ns));
    }
    // The timestamp is dropped, so these lines differ only by the leader flag, tgid and status.
    void on_thread_end(int tgid, bool leader, int status, int64_t) override
    {
        calls.push_back(std::string(leader ? "leader end " : "thread end ") + std::to_string(tgid) +
                        " " + std::to_string(status));
    }
    void on_lost(uint64_t count) override { calls.push_back("lost " + std::to_string(count)); }
    void on_exec_failed(int tgid, int64_t ns,
                        std::shared_ptr<linux_layer::failed_exec_facts> f) override
    {
        std::string words;
        // NUL separators become spaces, so the words "nosuchcmd\0-x\0" read as "nosuchcmd -x ".
        for (size_t i = 0; i < f->argv_bytes.size(); i++)
            words += f->argv_bytes[i] ? f->argv_bytes[i] : ' ';
        calls.push_back("failed " + std::to_string(tgid) + " @" + std::to_string(ns) + " " +
                        f->path + " [" + words + "] " + std::to_string(f->error));
    }

    // One line per sink call, in the order the calls came.
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<linux_layer::exec_facts>> facts; // of each exec, in order
};
