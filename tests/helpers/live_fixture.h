// The live tests' fixture: each test runs once per event source, the tool
// started as root, or as a user without privilege for a source that needs
// none, in a directory of its own.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "live_run.h"

namespace live {

// The event sources the tool can be told to use, as the tool lists them.
struct source {
    const char *name;   // as FORKLOG_SOURCE takes it
    bool records_facts; // it records each exec's facts at the exec
    bool built;
    bool unprivileged; // the tool runs as a user without privilege: command scope only
    bool caps_areas;   // it records the first MiB of a larger argument area
};

// Every source, in the order the tool tries them.
std::vector<source> sources();

// The user the unprivileged runs are made as.
constexpr const char *NOBODY = "65534";

// Test names show the source by name, not the record's bytes.
inline void PrintTo(const source &s, std::ostream *os)
{
    *os << s.name;
}

class live_test : public ::testing::TestWithParam<source> {
protected:
    void SetUp() override
    {
        const char *need = getenv("FORKLOG_LIVE_TESTS");
        bool required = need && std::string(need) == "required";
        if (geteuid() != 0) {
            if (required)
                FAIL() << "live tests are required but need root";
            GTEST_SKIP() << "live tests need root";
        }
        if (!GetParam().built)
            GTEST_SKIP() << "this build has no " << GetParam().name << " source";
        // The tool and every forklog that a test starts use this source.
        setenv("FORKLOG_SOURCE", GetParam().name, 1);
        // A sanitized build's leak checker cannot run in a traced process,
        // and under the tracer the helpers (and the tool's own command
        // process, when its exec fails) are traced.
        if (GetParam().unprivileged)
            setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        char tmpl[] = "/tmp/forklog-live-XXXXXX";
        dir = mkdtemp(tmpl);
        if (GetParam().unprivileged) {
            ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        }
    }

    // Lets the tool's user and the users the tests switch to into dir.
    void share_dir() { ASSERT_EQ(chmod(dir.c_str(), GetParam().unprivileged ? 0777 : 0755), 0); }

    // For a test of what only a privileged source can do: a scope other than
    // a command, or a command that changes its user.
    bool privileged_only() { return GetParam().unprivileged; }

    // A pattern for what the connector may say beside a run's own messages:
    // programs that ended before it read them, and, under load, events the
    // kernel dropped.
    std::string source_notes() const
    {
        return GetParam().records_facts ? ""
                                        : "(forklog: (kvm_getargv: [^\n]*|warning: the kernel "
                                          "dropped [0-9]+ process events; [^\n]*)\n)*";
    }

    void TearDown() override
    {
        unsetenv("FORKLOG_SOURCE");
        unsetenv("LSAN_OPTIONS");
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }

    std::unique_ptr<process_run> forklog(std::vector<std::string> words)
    {
        words.insert(words.begin(), FORKLOG_BINARY);
        if (GetParam().unprivileged)
            words.insert(words.begin(), {"/usr/bin/setpriv", std::string("--reuid=") + NOBODY,
                                         std::string("--regid=") + NOBODY, "--clear-groups", "--"});
        return std::make_unique<process_run>(dir, words);
    }

    // Messages, less the connector's word that the kernel dropped events:
    // its socket may overflow, or the kernel fail to make a message, under
    // load, and only then.
    std::string without_drops(const std::string &err)
    {
        if (GetParam().records_facts)
            return err;
        std::string kept;
        for (const std::string &l : split_lines(err))
            if (l.rfind("forklog: warning: the kernel dropped", 0) != 0)
                kept += l + "\n";
        return kept;
    }

    std::string dir;
};

} // namespace live
