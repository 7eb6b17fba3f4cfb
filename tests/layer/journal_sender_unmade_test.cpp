// A journal sender whose socket could not be made says why at every send,
// whatever errno holds by then.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/linux/journal_sender.h"

namespace {

TEST(journal_sender_unmade, every_send_fails_with_the_reason_it_could_not_be_made)
{
    // No descriptor left: the limit is the lowest number free now.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = dup(0);
    ASSERT_NE(lowest, -1);
    close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    linux_layer::journal_sender sender(
        "/nonexistent/journal", [] { return false; }, [](int) {});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int stale : {0, EBADF, ENOENT}) {
        errno = stale;
        EXPECT_FALSE(sender.send("MESSAGE=x\n"));
        EXPECT_EQ(errno, EMFILE) << "with errno " << stale << " before the send";
    }
}

} // namespace
