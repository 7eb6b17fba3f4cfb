// How the FreeBSD layer reads the system's answers about a process, on
// answers recorded from FreeBSD's libkvm and sysctl: an empty vector is
// null with errno untouched, a path of a process that has let go of its
// executable is a success with no bytes, a directory the kernel cannot name
// is a success with an empty path, and receipts say how each change went.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/freebsd/answers.h"
#include "platform/platform.h"

namespace {

using namespace freebsd_layer;

TEST(freebsd_answers, vectors)
{
    struct {
        vector_kind kind;
        bool got;
        int errno_after;
        vector_answer answer;
        int error;
    } cases[] = {
        {vector_kind::arguments, true, 0, vector_answer::words, 0},
        {vector_kind::environment, true, 0, vector_answer::words, 0},
        // env -i cmd: no environment at all, and no failure.
        {vector_kind::environment, false, 0, vector_answer::empty, 0},
        // An ending process whose arguments were not kept: gone with them.
        {vector_kind::arguments, false, 0, vector_answer::failed, ESRCH},
        // The sysctl refused: another user's environment without root.
        {vector_kind::environment, false, EPERM, vector_answer::failed, EPERM},
        {vector_kind::arguments, false, ESRCH, vector_answer::failed, ESRCH},
    };
    for (const auto &c : cases) {
        int error = 0;
        EXPECT_EQ(read_vector(c.kind, c.got, c.errno_after, &error), c.answer)
            << "kind " << static_cast<int>(c.kind) << " got " << c.got << " errno "
            << c.errno_after;
        EXPECT_EQ(error, c.error);
    }
}

// The report's path buffer still holds the last process's executable when
// the sysctl succeeds with nothing.
TEST(freebsd_answers, an_executable_path_of_no_bytes_names_nothing)
{
    char stale[32] = "/bin/sleep";
    EXPECT_FALSE(path_named(0, 0, stale));
    EXPECT_FALSE(path_named(-1, sizeof stale, stale));
    char empty[32] = "";
    EXPECT_FALSE(path_named(0, 1, empty));
    char path[32] = "/usr/bin/true";
    EXPECT_TRUE(path_named(0, strlen(path) + 1, path));
}

TEST(freebsd_answers, a_directory_the_kernel_could_not_name_is_unknown)
{
    EXPECT_FALSE(directory_named(0, ""));
    EXPECT_FALSE(directory_named(-1, "/tmp"));
    EXPECT_TRUE(directory_named(0, "/tmp"));
}

constexpr int16_t PROC = os::EVFILT_PROC;
constexpr int16_t SIGNAL = os::EVFILT_SIGNAL;

int error_of(std::vector<change_outcome> outcomes)
{
    return registration_error(outcomes.data(), static_cast<int>(outcomes.size()));
}

TEST(freebsd_answers, registration_receipts)
{
    // A snapshot's registration in one call: processes that ended since the
    // snapshot are passed over, not a reason to start again.
    EXPECT_EQ(error_of({{PROC, 0}, {PROC, ESRCH}, {PROC, 0}, {PROC, ESRCH}}), 0);
    // A failure of any other kind is told, the first of them.
    EXPECT_EQ(error_of({{PROC, ESRCH}, {PROC, EPERM}, {PROC, ENOMEM}}), EPERM);
    // One process watched on its own, as -p does: a missing pid is told.
    EXPECT_EQ(error_of({{PROC, ESRCH}}), ESRCH);
    EXPECT_EQ(error_of({{PROC, 0}}), 0);
    // Skipped entries (filter 0) took nothing and failed nothing.
    EXPECT_EQ(error_of({{0, 0}, {PROC, 0}}), 0);
    EXPECT_EQ(error_of({{SIGNAL, EINVAL}, {PROC, 0}}), EINVAL);
}

} // namespace
