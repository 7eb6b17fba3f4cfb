// JSON Lines: every byte comes back through a real JSON parser, and the
// objects of an exec, a re-exec, an unreadable process and an exit.
#include <fstream>
#include <random>

#include "command_output.h"
#include "logic_fixture.h"
#include "report/lines/exec_report.h"
#include "report/lines/exit_report.h"
#include "report/formats/json.h"

namespace {

// Runs in JSON mode with init (pid 1) and sh (pid 500) present, so a process under sh is at depth
// 2.
class json_test : public logic_test {
protected:
    void SetUp() override
    {
        logic_test::SetUp();
        run_settings.json = true;
        fake::add(1, 0, {"init"});
        fake::add(500, 1, {"sh"});
    }

    // Returns only the bytes that print_json_string wrote: flushing before reading len starts the
    // slice after earlier output, and flushing after takes in all of this string.
    std::string json(const std::string &bytes)
    {
        fflush(out);
        size_t before = len;
        print_json_string(out, bytes.c_str());
        fflush(out);
        return std::string(buf + before, len - before);
    }
};

TEST_F(json_test, strings_escape_what_json_and_terminals_need)
{
    const std::pair<std::string, std::string> table[] = {
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"\"\\", R"("\"\\")"},
        {"a\nb\tc\x1b[2J\x7f", R"("a\nb\tc\u001b[2J\u007f")"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"c1 \xc2\x9b", R"("c1 \u009b")"},
        {"evil\xe2\x80\xae"
         "fdp \xe2\x81\xa6\xe2\x80\x8f\xef\xbb\xbf\xe2\x80\xa8",
         R"("evil\u202efdp \u2066\u200f\ufeff\u2028")"},
        {"\xff\xfe", R"("\udcff\udcfe")"},
        {"\xc0\xaf \xed\xa0\x80", R"("\udcc0\udcaf \udced\udca0\udc80")"},
        {"cut \xe2\x82", R"("cut \udce2\udc82")"},
    };
    for (const auto &[bytes, expected] : table)
        EXPECT_EQ(json(bytes), expected) << ::testing::PrintToString(bytes);
}

// Python's json module reads every string back, and the bytes come back
// exactly with its "surrogateescape" handler, as the manual page says.
TEST_F(json_test, a_json_parser_gives_back_every_byte)
{
    // The 300 random words of up to 31 bytes use every byte from 1 to 255 but never NUL, since the
    // strings are passed as C strings; the fixed words add the edge cases and a word of over a
    // megabyte.
    std::mt19937 rng(20261210);
    std::vector<std::string> words = {
        "", "\"", "\\", "\n", "\xff", "\xed\xa0\x80", std::string(1 << 20, 'x') + "\xc2\x9b"};
    for (int i = 0; i < 300; i++) {
        std::string w(rng() % 32, '\0');
        for (char &c : w)
            c = static_cast<char>(1 + rng() % 255);
        words.push_back(w);
    }
    char lines_name[] = "/tmp/forklog-json-XXXXXX";
    int fd = mkstemp(lines_name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream lines(lines_name, std::ios::binary);
        for (const std::string &w : words)
            lines << json(w) << "\n";
    }
    // The script parses each line as JSON, encodes it back with surrogateescape to get raw bytes,
    // and ends each with a NUL, so split_at_nuls yields one string per word, in order.
    std::string command = std::string("python3 -c 'import json, sys\n"
                                      "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                                      "    sys.stdout.buffer.write(json.loads(line).encode("
                                      "\"utf-8\", \"surrogateescape\") + b\"\\0\")' ") +
                          lines_name;
    int status;
    std::vector<std::string> back = split_at_nuls(output_of(command, &status));
    EXPECT_EQ(status, 0);
    unlink(lines_name);
    ASSERT_EQ(back.size(), words.size());
    for (size_t i = 0; i < words.size(); i++)
        EXPECT_TRUE(back[i] == words[i]) << ::testing::PrintToString(words[i].substr(0, 64));
}

// Every exec object ends with who ran it and from where; here nothing of it
// is known (tests/identity_test.cpp has them known).
#define UNKNOWN_IDENTITY                                                                           \
    R"("id":null,"parent_id":null,"parent_name":null,"parent_exe":null,"login_uid":null,"login_user":null,"session":null,"tty":null,"container_id":null,"container_runtime":null,"ns_pid":null)"

TEST_F(json_test, exec_re_exec_unreadable_and_exit_objects)
{
    // With every option on, the exec object carries user, uid, cwd, exe and env.
    run_settings.timing = true;
    run_settings.show_user = true;
    run_settings.show_cwd = true;
    run_settings.full_path = true;
    run_settings.show_env = true;
    fake::k.users[1000] = "builder";
    fake::process &p = fake::add(731, 500, {"make", "-j4"});
    p.uid = 1000;
    p.cwd = "/src";
    p.exe = "/usr/bin/make";
    p.env = {"A=1", "B"};
    p.start = {1700000000, 250000};
    p.exec_time = {1765343700, 123456};
    // Depth 2 is 731 under sh (500), which is under init (1).
    EXPECT_EQ(report(731),
              R"({"event":"exec","time":"2025-12-10T05:15:00.123456Z","pid":731,)"
              R"("ppid":500,"depth":2,"argv":["make","-j4"],"user":"builder",)"
              R"("uid":1000,"cwd":"/src","exe":"/usr/bin/make","env":["A=1","B"],)" UNKNOWN_IDENTITY
              "}\n");
    // The second report of 731 is a re-exec, so an execed object comes first; its 65343700.750 is
    // the new exec time 1765343701.000000 minus the start 1700000000.250000, not the clock
    // reading. Uid 7 has no user name, and the failed reads give null fields.
    p.uid = 7;
    p.fail_cwd = p.fail_path = p.fail_env = true;
    p.exec_time = {1765343701, 0};
    fake::k.clock = {1765343701, 500000}; // read half a second after the exec
    EXPECT_EQ(report(731), R"({"event":"execed","time":"2025-12-10T05:15:01.000000Z","pid":731,)"
                           R"("depth":2,"cmd":"/usr/bin/make","time_s":65343700.750,"id":null})"
                           "\n"
                           R"({"event":"exec","time":"2025-12-10T05:15:01.000000Z","pid":731,)"
                           R"("ppid":500,"depth":2,"argv":["make","-j4"],"user":null,"uid":7,)"
                           R"("cwd":null,"exe":null,"env":null,)" UNKNOWN_IDENTITY "}\n");
    // When argv cannot be read, the object keeps only event, time, pid, depth, an error text and
    // id, and the same text goes to standard error.
    p.fail_argv = true;
    EXPECT_EQ(report(731), R"({"event":"exec","time":"2025-12-10T05:15:01.000000Z","pid":731,)"
                           R"("depth":2,"error":"kvm_getargv: No such process","id":null})"
                           "\n")
        << "a process that could not be read says so";
    EXPECT_EQ(messages, started_as("kvm_getargv: No such process\n"));
    size_t before = written().size();
    fake::k.clock = {1765343702, 0};
    // end_of(9) ends the process with signal KILL, and time_s 1.000 is the clock at 1765343702
    // minus the last exec at 1765343701.
    report_exit(731, end_of(9));
    EXPECT_EQ(written().substr(before),
              R"({"event":"exit","time":"2025-12-10T05:15:02.000000Z","pid":731,"depth":2,)"
              R"("cmd":"make","signal":"KILL","time_s":1.000,"id":null})"
              "\n");
}

} // namespace
