// Identity and context as the Linux layer reads them: the /proc parsers, the
// reading at an exec from a fixture tree, and the kernel programs' record.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/linux/proc/identity_read.h"
#include "platform/linux/proc/proc_parse.h"
#include "platform/linux/sources/ebpf/bpf_records.h"
#include "proc_tree.h"
#include "recording_sink.h"

namespace {

using namespace linux_layer;

TEST(identity_parse, audit_numbers_and_the_unset_value)
{
    // Only whole decimal numbers count, with a trailing newline allowed; 4294967295 (all 32 bits
    // set) is the value meaning no login, so it yields nothing rather than a uid.
    EXPECT_EQ(parse_audit_number("1000"), 1000u);
    EXPECT_EQ(parse_audit_number("0"), 0u) << "root's login is a login";
    EXPECT_EQ(parse_audit_number("3\n"), 3u);
    EXPECT_FALSE(parse_audit_number("4294967295")) << "the kernel's unset";
    EXPECT_FALSE(parse_audit_number(""));
    EXPECT_FALSE(parse_audit_number("-1"));
    EXPECT_FALSE(parse_audit_number("12x"));
}

TEST(identity_parse, the_pid_in_the_deepest_namespace)
{
    // The last number on the NSpid line wins: "4711 12 1" gives 1. A single field gives that pid
    // itself, and a missing line or a non-numeric field gives -1.
    EXPECT_EQ(parse_ns_pid("Name:\tsh\nTgid:\t4711\nNSpid:\t4711\t12\t1\nNSpgid:\t4711\n"), 1);
    EXPECT_EQ(parse_ns_pid("Name:\tsh\nNSpid:\t4711\n"), 4711);
    EXPECT_EQ(parse_ns_pid("Name:\tsh\nTgid:\t4711\n"), -1) << "a kernel without the line";
    EXPECT_EQ(parse_ns_pid("Name:\tsh\nNSpid:\t4711\tx\n"), -1);
}

TEST(identity_parse, terminals_by_their_encoded_numbers)
{
    struct row {
        unsigned int tty_nr;
        const char *name; // null: the table does not know it
    };
    // tty_nr packs the major in bits 8–15 and the minor's low byte in bits 0–7, with the minor's
    // higher bits from bit 20 up. For example, 0x44 | (0x100 << 12) is minor 0x144 = 324, hence
    // pts/324. Major 137 carries pts numbers from 256, so minor 4 is pts/260.
    const row rows[] = {
        {(136 << 8) | 3, "pts/3"},
        {(137 << 8) | 4, "pts/260"},
        {(136 << 8) | 0x44 | (0x100 << 12), "pts/324"}, // a minor above 255
        {(4 << 8) | 1, "tty1"},
        {(4 << 8) | 64, "ttyS0"},
        {(5 << 8) | 1, "console"},
        {(204 << 8) | 64, nullptr},
    };
    for (const row &r : rows) {
        std::optional<std::string> name = terminal_of(r.tty_nr);
        if (r.name)
            EXPECT_EQ(name, std::string(r.name)) << r.tty_nr;
        else
            EXPECT_FALSE(name) << r.tty_nr;
    }
    EXPECT_EQ(parse_devname("MAJOR=204\nMINOR=64\nDEVNAME=ttyAMA0\n"), "ttyAMA0");
    EXPECT_EQ(parse_devname("DEVNAME=ttyX\n"), "ttyX");
    EXPECT_FALSE(parse_devname("MAJOR=204\nMINOR=64\n"));
}

TEST(identity_parse, the_stat_line_gives_the_terminal)
{
    stat_fields st;
    // The comm "a) b" holds ") ", so fields must be counted from the last ')'. tty_nr is field 7
    // (34819 = 136 << 8 | 3, which is pts/3), and the start time is field 22.
    ASSERT_TRUE(
        parse_stat("42 (a) b) S 1 42 42 34819 42 4194560 0 0 0 0 0 0 0 0 20 0 1 0 555 0 0", &st));
    EXPECT_EQ(st.tty_nr, 34819u);
    EXPECT_EQ(st.start_ticks, 555u);
}

class identity_read_test : public ::testing::Test {
protected:
    // 731 below 500, each with its start, the child with its audit files.
    void SetUp() override
    {
        // The parent, started at tick 90, is what read_identity finds through the child's ki_ppid.
        tree.add(500, 1, 'S', 1, 90);
        tree.write(500, "comm", "bash\n");
        tree.link(500, "exe", "/usr/bin/bash");
        tree.add(731, 500, 'R', 1, 4711);
        // The stat's terminal and start tick agree with the start given to add, so either source
        // yields 4711.
        tree.write(
            731, "stat",
            "731 (curl) R 500 731 731 34819 731 4194560 0 0 0 0 0 0 0 0 20 0 1 0 4711 0 0\n");
        tree.write(731, "status", "Name:\tcurl\nTgid:\t731\nNSpid:\t731\t12\n");
        tree.write(731, "loginuid", "1000");
        tree.write(731, "sessionid", "7");
        // read_identity takes the parent from this field of the record, not from the stat line.
        facts.record.ki_pid = 731;
        facts.record.ki_ppid = 500;
    }

    proc_tree tree;
    exec_facts facts;
};

TEST_F(identity_read_test, every_fact_from_proc)
{
    procfs proc(tree.root());
    read_identity(proc, 731, facts);
    EXPECT_EQ(facts.record.login_uid, 1000u);
    EXPECT_EQ(facts.record.ki_sid, 7);
    EXPECT_EQ(facts.record.ki_tdev, 34819u);
    EXPECT_EQ(facts.record.ns_pid, 12);
    EXPECT_EQ(facts.record.boot_start, 4711u);
    EXPECT_TRUE(facts.parent_ok);
    EXPECT_EQ(facts.parent_pid, 500);
    EXPECT_EQ(facts.parent_boot_start, 90u);
    EXPECT_EQ(facts.parent_comm, "bash");
    EXPECT_EQ(facts.parent_exe, "/usr/bin/bash");
}

TEST_F(identity_read_test, what_is_unset_or_missing_stays_unknown)
{
    // Every identity file holds its unset value or lacks its line, and the terminal field is 0.
    tree.write(731, "loginuid", "4294967295");
    tree.write(731, "sessionid", "4294967295");
    tree.write(731, "stat",
               "731 (curl) R 500 731 731 0 731 4194560 0 0 0 0 0 0 0 0 20 0 1 0 4711 0 0\n");
    tree.write(731, "status", "Name:\tcurl\nTgid:\t731\n");
    // The creator the record names is gone: the process was given to pid 1.
    facts.record.ki_ppid = 400;
    procfs proc(tree.root());
    read_identity(proc, 731, facts);
    EXPECT_EQ(facts.record.login_uid, os::NO_LOGIN_UID);
    EXPECT_EQ(facts.record.ki_sid, -1);
    EXPECT_EQ(facts.record.ki_tdev, os::NO_TERMINAL);
    // A status file without NSpid leaves ns_pid at 0 in the record, although parse_ns_pid gives -1
    // for it.
    EXPECT_EQ(facts.record.ns_pid, 0);
    EXPECT_FALSE(facts.parent_ok);
    EXPECT_EQ(facts.parent_comm, "");

    exec_facts gone;
    gone.record.ki_ppid = 500;
    // If the process's own entry is missing, nothing is read: the start stays 0 and the parent is
    // not looked up, even though 500 exists.
    read_identity(proc, 999, gone);
    EXPECT_EQ(gone.record.boot_start, 0u);
    EXPECT_FALSE(gone.parent_ok);
}

TEST(identity_ticks, nanoseconds_on_the_boot_clock_count_as_proc_counts_them)
{
    long hz = sysconf(_SC_CLK_TCK);
    // Worked through with hz = 100: one tick is 10,000,000 ns, so 5 * tick - 1 ns is truncated to
    // 4 ticks.
    uint64_t tick = 1000000000 / static_cast<uint64_t>(hz);
    EXPECT_EQ(ticks_from_boot_ns(0), 0u);
    EXPECT_EQ(ticks_from_boot_ns(5 * tick - 1), 4u) << "cut, as the kernel cuts";
    EXPECT_EQ(ticks_from_boot_ns(5 * tick), 5u);
}

// The kernel programs' record with the identity and the parent's path as
// the data's last area.
TEST(identity_record, the_exec_record_carries_the_identity_and_the_parents_path)
{
    std::string argv("curl\0-s\0", 8);
    // Paths travel as NUL-ended components, leaf first; the reader joins them in reverse, so this
    // becomes /usr/bin/curl.
    std::string exe("curl\0bin\0usr\0", 13);
    std::string parent_exe("bash\0bin\0usr\0", 13);
    long hz = sysconf(_SC_CLK_TCK);
    uint64_t tick = 1000000000 / static_cast<uint64_t>(hz);
    rec_exec h = {};
    h.type = REC_EXEC;
    h.flags = EXEC_IDENTITY;
    h.tgid = 731;
    h.ppid = 500;
    h.argv_len = static_cast<unsigned>(argv.size());
    h.exe_len = static_cast<unsigned>(exe.size());
    h.parent_exe_len = static_cast<unsigned>(parent_exe.size());
    // The extra 3 ns fall below a tick, so boot_start is 4711.
    h.boot_ns = 4711 * tick + 3;
    h.parent_boot_ns = 90 * tick;
    h.login_uid = 1000;
    h.session = 4294967295u;
    h.tty = 34819;
    h.ns_pid = 12;
    memcpy(h.parent_comm, "bash", 5);
    // The areas follow the head in this order, and each length field in the head marks where its
    // area ends; chunk.len is their total.
    std::string data = argv + exe + parent_exe;
    h.chunk = {REC_EXEC, 0, 0, static_cast<unsigned>(data.size()), 0};
    std::vector<char> r(sizeof h);
    memcpy(r.data(), &h, sizeof h);
    r.insert(r.end(), data.begin(), data.end());
    recording_sink sink;
    bpf_records records;
    records.take(r.data(), r.size(), sink);
    ASSERT_EQ(sink.facts.size(), 1u);
    const exec_facts &f = *sink.facts[0];
    EXPECT_EQ(f.exe, "/usr/bin/curl");
    EXPECT_EQ(f.record.boot_start, 4711u);
    EXPECT_EQ(f.record.login_uid, 1000u);
    EXPECT_EQ(f.record.ki_sid, -1) << "an unset session";
    EXPECT_EQ(f.record.ki_tdev, 34819u);
    EXPECT_EQ(f.record.ns_pid, 12);
    EXPECT_TRUE(f.parent_ok);
    EXPECT_EQ(f.parent_pid, 500);
    EXPECT_EQ(f.parent_boot_start, 90u);
    EXPECT_EQ(f.parent_comm, "bash");
    EXPECT_EQ(f.parent_exe, "/usr/bin/bash");

    // Without the identity asked for: nothing of it, however the head's
    // room was left; a parent outside the namespace, likewise.
    h.flags = 0;
    // The head's identity fields are still set from the first record, yet with the flag cleared
    // none of them may reach the facts.
    h.parent_exe_len = 0;
    h.chunk.seq = 1;
    data = argv + exe;
    h.chunk.len = static_cast<unsigned>(data.size());
    // The buffer is reset to a zeroed head before the new head and data are written into it.
    r.assign(sizeof h, 0);
    memcpy(r.data(), &h, sizeof h);
    r.insert(r.end(), data.begin(), data.end());
    records.take(r.data(), r.size(), sink);
    ASSERT_EQ(sink.facts.size(), 2u);
    EXPECT_EQ(sink.facts[1]->record.boot_start, 0u);
    EXPECT_EQ(sink.facts[1]->record.login_uid, os::NO_LOGIN_UID);
    EXPECT_EQ(sink.facts[1]->record.ki_tdev, os::NO_TERMINAL);
    EXPECT_FALSE(sink.facts[1]->parent_ok);
}

} // namespace
