// Failed exec calls (-F) on the real kernel, with each event source: what a
// source that sees them must write, and what one that cannot must say.
// Needs root; skipped otherwise, unless FORKLOG_LIVE_TESTS is "required".
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "live_run.h"
#include "platform/linux/sources/source_registry.h"

namespace {

using namespace live;

struct source {
    const char *name;
    bool built;
    bool unprivileged; // run as a user without privilege, as the tracer is
    bool sees_failures;
};

void PrintTo(const source &s, std::ostream *os)
{
    *os << s.name;
}

// The kernel programs see failed exec calls; the connector and the tracer
// do not.
std::vector<source> sources()
{
    std::vector<source> all;
    for (const linux_layer::source_traits &t : linux_layer::SOURCE_LIST)
        all.push_back(
            {t.name, !t.kernel_programs || FORKLOG_HAS_BPF, !t.whole_system, t.kernel_programs});
    return all;
}

class live_failed_exec_test : public ::testing::TestWithParam<source> {
protected:
    void SetUp() override
    {
        const char *need = getenv("FORKLOG_LIVE_TESTS");
        if (geteuid() != 0) {
            if (need && std::string(need) == "required")
                FAIL() << "live tests are required but need root";
            GTEST_SKIP() << "live tests need root";
        }
        if (!GetParam().built)
            GTEST_SKIP() << "this build has no " << GetParam().name << " source";
        setenv("FORKLOG_SOURCE", GetParam().name, 1);
        if (GetParam().unprivileged)
            setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        char tmpl[] = "/tmp/forklog-live-XXXXXX";
        dir = mkdtemp(tmpl);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        unsetenv("FORKLOG_SOURCE");
        unsetenv("LSAN_OPTIONS");
        if (!dir.empty()) {
            EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }

    // forklog -F -j -- /bin/sh -c script; its JSON lines, the failed ones
    // apart.
    void run_sh(const std::string &script)
    {
        std::vector<std::string> words = {FORKLOG_BINARY, "-F", "-j",  "--",
                                          "/bin/sh",      "-c", script};
        if (GetParam().unprivileged)
            words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "--"});
        process_run run(dir, words);
        EXPECT_EQ(run.wait(), 0) << run.err();
        out = run.out();
        err = run.err();
        failed.clear();
        for (const std::string &l : split_lines(out))
            if (l.find("\"event\":\"exec_failed\"") != std::string::npos)
                failed.push_back(l);
    }

    // A script whose #! line names an interpreter that does not exist.
    std::string script_without_interpreter()
    {
        std::string path = dir + "/no-interpreter.sh";
        std::ofstream(path) << "#!/nonexistent/interp\necho never\n";
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    static bool has(const std::string &line, const std::string &part)
    {
        return line.find(part) != std::string::npos;
    }

    std::string dir, out, err;
    std::vector<std::string> failed;
};

// A word found in no PATH directory is one line, naming the word and the
// last error, however many directories were tried; the run goes on to the
// next command.
TEST_P(live_failed_exec_test, a_command_found_nowhere_is_one_line)
{
    run_sh("PATH=/nonexistent-a:/usr/local/bin:/usr/bin:/bin; "
           "/usr/bin/env nosuchcmd-forklog 'an arg'; /bin/true");
    // The connector may miss programs that end at once: it is held to its
    // warning and to no failed line.
    if (!GetParam().sees_failures) {
        EXPECT_TRUE(failed.empty()) << out;
        EXPECT_TRUE(has(err, "forklog: warning: the netlink connector cannot see failed execs") ||
                    has(err, "forklog: warning: the tracer cannot see failed execs"))
            << err;
        return;
    }
    EXPECT_TRUE(has(out, "\"argv\":[\"/bin/true\"]")) << out << err;
    ASSERT_EQ(failed.size(), 1u) << out << err;
    // The path of the last try, in one of the PATH directories: which is
    // last differs between systems (seen: /usr/bin in a guest's tree).
    EXPECT_TRUE(has(failed[0], "bin/nosuchcmd-forklog\",\"argv\"")) << failed[0];
    EXPECT_TRUE(has(failed[0], "\"argv\":[\"nosuchcmd-forklog\",\"an arg\"]")) << failed[0];
    EXPECT_TRUE(has(failed[0], "\"errno\":2,\"errno_name\":\"ENOENT\","
                               "\"error\":\"No such file or directory\"}"))
        << failed[0];
    EXPECT_TRUE(has(failed[0], "\"depth\":1")) << failed[0];
}

// The missing interpreter fails the exec of the script, under its name.
TEST_P(live_failed_exec_test, a_script_with_a_missing_interpreter_fails_with_enoent)
{
    std::string script = script_without_interpreter();
    run_sh(script + "; /bin/true");
    if (!GetParam().sees_failures) {
        EXPECT_TRUE(failed.empty()) << out;
        return;
    }
    ASSERT_EQ(failed.size(), 1u) << out << err;
    EXPECT_TRUE(has(failed[0], "\"path\":\"" + script + "\",\"argv\":[\"" + script + "\"]"))
        << failed[0];
    EXPECT_TRUE(has(failed[0], "\"errno_name\":\"ENOENT\"")) << failed[0];
}

// A PATH search that finds the program after failed tries is no failure.
TEST_P(live_failed_exec_test, a_path_search_that_finds_the_program_gives_no_line)
{
    run_sh("PATH=/nonexistent-a:/nonexistent-b:/usr/bin:/bin; /usr/bin/env true; "
           "exec env true");
    EXPECT_TRUE(failed.empty()) << out << err;
    if (GetParam().sees_failures) {
        EXPECT_TRUE(has(out, "\"argv\":[\"true\"]")) << out << err;
    }
}

// A process the command leaves running after the run can still exec: no
// source leaves anything in the processes it watched.
TEST_P(live_failed_exec_test, a_process_that_outlives_the_run_still_execs)
{
    std::string mark = dir + "/ran-after";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0); // the tracer's run is nobody's
    run_sh("(/bin/sleep 0.5; /bin/touch " + mark + ") >/dev/null 2>&1 & exit 0");
    for (int i = 0; i < 100 && access(mark.c_str(), F_OK) != 0; i++)
        usleep(50000);
    EXPECT_EQ(access(mark.c_str(), F_OK), 0) << "the left process could not exec " << err;
}

INSTANTIATE_TEST_SUITE_P(sources, live_failed_exec_test, ::testing::ValuesIn(sources()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
