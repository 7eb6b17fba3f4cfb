// The journal's sender thread against a socket of the test's own: entries
// arrive whole and in order, a journal that stops reading holds up neither
// the sends nor an interrupt, one that goes away is told once, and the
// journal's stream closing at the far end is noticed.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/journal_sender.h"

namespace {

using namespace std::chrono_literals;
using linux_layer::journal_sender;

// A datagram socket bound at a fresh path, standing for journald.
struct fake_journal {
    fake_journal()
    {
        char tmpl[] = "/tmp/forklog-journal-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/socket";
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }
    ~fake_journal()
    {
        go_away();
        rmdir(dir.c_str());
    }
    std::string receive()
    {
        std::string buf(65536, '\0');
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    void go_away()
    {
        if (fd != -1)
            close(fd);
        fd = -1;
        unlink(path.c_str());
    }
    std::string dir, path;
    int fd = -1;
};

TEST(journal_sender, entries_arrive_whole_and_in_order)
{
    fake_journal journal;
    journal_sender sender(
        journal.path, [] { return false; }, [](int) { ADD_FAILURE(); });
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(sender.send("MESSAGE=" + std::to_string(i) + "\n"));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(journal.receive(), "MESSAGE=" + std::to_string(i) + "\n");
    EXPECT_TRUE(sender.drain(1s));
    EXPECT_EQ(sender.unsent(), 0);
}

// A paused journald takes a few datagrams, then a send would block: the
// entries wait, an interrupt ends the wait at once with their count, and a
// journal that then goes away is told once, with its errno.
TEST(journal_sender, a_stalled_journal_holds_up_nothing_and_one_gone_is_told)
{
    fake_journal journal;
    std::atomic<bool> interrupted{false};
    std::atomic<int> told{0}, times{0};
    journal_sender sender(
        journal.path, [&] { return interrupted.load(); },
        [&](int e) {
            told = e;
            times++;
        });
    const int entries = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < entries; i++)
        ASSERT_TRUE(sender.send("MESSAGE=" + std::string(100, 'x') + "\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the sends were held up";
    EXPECT_FALSE(sender.drain(50ms));
    interrupted = true;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.drain(250ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "an interrupt ends the wait";
    long unsent = sender.unsent();
    EXPECT_GT(unsent, entries / 2);
    EXPECT_LE(unsent, entries);

    journal.go_away();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (times == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(times, 1);
    EXPECT_TRUE(told == ECONNREFUSED || told == ENOENT) << told;
    errno = 0;
    EXPECT_FALSE(sender.send("MESSAGE=late\n"));
    EXPECT_EQ(errno, told.load());
    EXPECT_EQ(sender.failure(), told.load());
}

TEST(journal_sender, the_streams_far_end_closing_is_noticed)
{
    fake_journal journal;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // As the journal's stream is made: shut for reading at the tool's end.
    ASSERT_EQ(shutdown(pair[0], SHUT_RD), 0);
    std::atomic<int> gone{0};
    journal_sender sender(
        journal.path, [] { return false; }, [](int) {});
    sender.watch_stream(pair[0], [&] { gone++; });
    ASSERT_TRUE(sender.send("MESSAGE=x\n"));
    EXPECT_EQ(journal.receive(), "MESSAGE=x\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gone, 0) << "told while the stream is open";
    close(pair[1]);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (gone == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(gone, 1);
    close(pair[0]);
}

} // namespace
