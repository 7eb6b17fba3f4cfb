// The journal output: one entry per line, its message as the chosen printer
// writes the line, every field with its bytes as read, and a journal that
// cannot be reached or goes away ending the run.
#include <algorithm>

#include "run_fixture.h"

namespace {

// Runs the whole program with -J and reads back what the fake kernel's journal received, each
// entry a list of NAME=value fields in the order they were sent.
class journal_lines_test : public run_test {
protected:
    // A whole run with -J (the fixture's runs write to a file).
    int run_journal(std::vector<std::string> words)
    {
        // Putting -J before the caller's words keeps it among the options, since parsing stops at
        // the command's first word.
        words.insert(words.begin(), "-J");
        // Standard error is captured around this run alone, so messages holds only what the run
        // printed, such as a journal failure.
        testing::internal::CaptureStderr();
        int status = run_words(std::move(words));
        messages = testing::internal::GetCapturedStderr();
        return status;
    }

    // The values of field name in entry, in order.
    static std::vector<std::string> values(const std::vector<std::string> &entry,
                                           const std::string &name)
    {
        std::vector<std::string> found;
        // Matching the name together with its "=" keeps FORKLOG_ARGV from also picking up
        // FORKLOG_ARGV_NUL fields; the value is everything after that first "=", so
        // "FORKLOG_ENV=ODD=x" yields "ODD=x".
        for (const std::string &f : entry)
            if (f.compare(0, name.size() + 1, name + "=") == 0)
                found.push_back(f.substr(name.size() + 1));
        return found;
    }
    static std::string value(const std::vector<std::string> &entry, const std::string &name)
    {
        std::vector<std::string> found = values(entry, name);
        // A missing or repeated field fails the test here, with the name in the message; an empty
        // string comes back when none was found, so the caller's comparison still runs.
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? "" : found[0];
    }
};

using strings = std::vector<std::string>;

TEST_F(journal_lines_test, an_exec_is_one_entry_with_every_field_byte_for_byte)
{
    // Words a terminal would act on and bytes that are not UTF-8, a newline
    // and a word longer than any datagram: the fields keep them as they are.
    const std::string odd = "a\x1b[31mb\xff\xfe\nc";
    const std::string large(300000, 'w');
    fake::process &cmd = fake::add(4242, 1, {"cc", odd, large, "it's"});
    cmd.uid = 1000;
    cmd.cwd = "/src/\x01dir";
    cmd.exe = "/usr/bin/cc";
    cmd.env = {"PATH=/bin", "ODD=" + odd, "NOEQ"};
    cmd.exec_time = {1700000000, 123456};
    fake::k.users[1000] = "builder";
    // The interrupt after the exec note ends the run, with status 0 once the entry has been sent.
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
    // -udle asks for user, cwd, full path and environment, the fields checked below; an option
    // left out leaves its fields out, as the -jq test shows for the uid.
    EXPECT_EQ(run_journal({"-udle", "cc"}), 0);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(fake::k.journal.size(), 1u);
    const strings &e = fake::k.journal[0];
    EXPECT_EQ(value(e, "PRIORITY"), "6");
    EXPECT_EQ(value(e, "SYSLOG_IDENTIFIER"), "forklog");
    EXPECT_EQ(value(e, "FORKLOG_EVENT"), "exec");
    EXPECT_EQ(value(e, "FORKLOG_PID"), "4242");
    EXPECT_EQ(value(e, "FORKLOG_PPID"), "1");
    EXPECT_EQ(value(e, "FORKLOG_DEPTH"), "0");
    // The exec time is seconds times 1000000 plus microseconds: 1700000000 * 1000000 + 123456 =
    // 1700000000123456.
    EXPECT_EQ(value(e, "FORKLOG_EXEC_TIME"), "1700000000123456");
    // Every argument is also a repeated FORKLOG_ARGV field, in order, including the 300000-byte
    // one.
    EXPECT_EQ(values(e, "FORKLOG_ARGV"), (strings{"cc", odd, large, "it's"}));
    EXPECT_EQ(value(e, "FORKLOG_ARGV_NUL"),
              "cc" + std::string(1, '\0') + odd + '\0' + large + '\0' + "it's")
        << "the words in order, whatever the journal does with repeated fields";
    EXPECT_EQ(value(e, "FORKLOG_UID"), "1000");
    EXPECT_EQ(value(e, "FORKLOG_USER"), "builder");
    EXPECT_EQ(value(e, "FORKLOG_CWD"), "/src/\x01dir");
    EXPECT_EQ(value(e, "FORKLOG_EXE"), "/usr/bin/cc");
    EXPECT_EQ(values(e, "FORKLOG_ENV"), (strings{"PATH=/bin", "ODD=" + odd, "NOEQ"}));
    EXPECT_EQ(value(e, "FORKLOG_ENV_NUL"),
              "PATH=/bin" + std::string(1, '\0') + "ODD=" + odd + '\0' + "NOEQ");
    // The message is the text line, quoted as text mode quotes it.
    std::string message = value(e, "MESSAGE");
    // rfind(..., 0) == 0 tests for a prefix: pid, user in angle brackets, then the cwd in single
    // quotes, which its control byte forces.
    EXPECT_EQ(message.rfind("4242 <builder> '/src/", 0), 0u) << message.substr(0, 80);
    // The apostrophe in it's is written as 'it'\''s', the same form the shell quoting gives, and
    // the environment follows the last argument.
    EXPECT_NE(message.find(" 'it'\\''s' PATH=/bin ODD="), std::string::npos)
        << message.substr(message.size() - 80);
    // The newline inside odd has to come out escaped, or the message would run over two lines.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one entry, one line";
}

// The journal drops an entry of more than 1024 fields whole: a long list
// is only its _NUL field.
TEST_F(journal_lines_test, a_list_of_more_than_400_values_is_one_field_joined_by_nul_bytes)
{
    // "ld" plus o1 to o400 makes 401 words, one more than 400, so argv goes out only as
    // FORKLOG_ARGV_NUL, 401 words joined by 400 NUL bytes.
    std::vector<std::string> argv = {"ld"};
    for (int i = 1; i <= 400; i++)
        argv.push_back("o" + std::to_string(i));
    fake::process &p = fake::add(4242, 1, argv);
    // Exactly 400 environment entries stay within the limit, so they come both as 400 FORKLOG_ENV
    // fields and as one _NUL field, and the last one keeps its newline.
    std::vector<std::string> env(400, "A=");
    env[399] = "LAST=\nline";
    p.env = env;
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run_journal({"-e", "ld"}), 0);
    ASSERT_EQ(fake::k.journal.size(), 1u);
    const strings &e = fake::k.journal[0];
    EXPECT_TRUE(values(e, "FORKLOG_ARGV").empty());
    std::string joined = value(e, "FORKLOG_ARGV_NUL");
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\0'), 400);
    // The length argument is needed because a literal holding NULs would stop at the first one
    // without it.
    EXPECT_EQ(joined.substr(0, 6), std::string("ld\0o1\0", 6));
    EXPECT_EQ(joined.substr(joined.size() - 5), std::string("\0o400", 5));
    EXPECT_EQ(values(e, "FORKLOG_ENV_NUL").size(), 1u);
    std::vector<std::string> got_env = values(e, "FORKLOG_ENV");
    ASSERT_EQ(got_env.size(), 400u);
    EXPECT_EQ(got_env[399], "LAST=\nline");
}

TEST_F(journal_lines_test, the_message_follows_the_format_and_q_keeps_the_first_word_alone)
{
    fake::add(4242, 1, {"make", "-j4"});
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
    // -j makes the message a JSON object, and -q keeps only the first word of argv, in the message
    // and in the FORKLOG_ARGV fields alike.
    EXPECT_EQ(run_journal({"-jq", "make"}), 0);
    ASSERT_EQ(fake::k.journal.size(), 1u);
    std::string message = value(fake::k.journal[0], "MESSAGE");
    EXPECT_EQ(message.rfind("{\"event\":\"exec\"", 0), 0u) << message;
    EXPECT_NE(message.find("\"argv\":[\"make\"],\"id\":"), std::string::npos) << message;
    EXPECT_EQ(values(fake::k.journal[0], "FORKLOG_ARGV"), strings{"make"});
    EXPECT_EQ(value(fake::k.journal[0], "FORKLOG_ARGV_NUL"), "make");
    EXPECT_TRUE(values(fake::k.journal[0], "FORKLOG_UID").empty()) << "only what the options ask";
}

TEST_F(journal_lines_test, re_exec_and_exit_entries_say_how_long_and_how_it_ended)
{
    fake::process &cmd = fake::add(4242, 1, {"sh"});
    cmd.start = {100, 0};
    // The clock starts at the command's start time, so timing runs from 100.0 seconds.
    fake::k.clock = {100, 0};
    batch({fake::proc_note(4242, os::NOTE_EXEC)});
    // Before each wait, once the batch list holds a single entry, the command becomes cc and the
    // clock moves to 101.5 seconds, so the second exec note sees a new program 1.5 seconds after
    // the start.
    fake::k.before_wait = [&] {
        if (fake::k.batches.size() == 1) {
            cmd.argv = {"cc"};
            fake::k.clock = {101, 500000};
        }
    };
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_CHLD)});
    // The wait reports 4242 ended with status 0x86; the run is expected to return 128+6 and the
    // exit entry to name the signal ABRT.
    fake::k.ended_children = {{4242, 0x86}};
    EXPECT_EQ(run_journal({"-t", "sh"}), 128 + 6);
    // Four entries in order: the exec of sh, the execed entry for sh, the exec of cc, and the
    // exit.
    ASSERT_EQ(fake::k.journal.size(), 4u);
    const strings &execed = fake::k.journal[1];
    EXPECT_EQ(value(execed, "FORKLOG_EVENT"), "execed");
    EXPECT_EQ(value(execed, "FORKLOG_CMD"), "sh");
    // 101.500000 on the clock minus the start at 100.000000 gives 1.500.
    EXPECT_EQ(value(execed, "FORKLOG_TIME_S"), "1.500");
    EXPECT_EQ(value(execed, "MESSAGE"), "4242- sh execed time=1.500s");
    const strings &exit = fake::k.journal[3];
    EXPECT_EQ(value(exit, "FORKLOG_EVENT"), "exit");
    EXPECT_EQ(value(exit, "FORKLOG_SIGNAL"), "ABRT");
    // A process ended by a signal gets a signal field and no status field.
    EXPECT_TRUE(values(exit, "FORKLOG_STATUS").empty());
    // The exit names the current command, cc, and its 0.000s is timed from the re-exec with the
    // clock unchanged since.
    EXPECT_EQ(value(exit, "MESSAGE"), "4242- cc exited signal=ABRT time=0.000s");
}

TEST_F(journal_lines_test, a_journal_out_of_reach_or_gone_ends_the_run_with_status_1)
{
    // Opening the journal fails with ENOENT: the run ends with status 1 and a hint that journald
    // may not be running.
    fake::k.journal_open_errno = ENOENT;
    EXPECT_EQ(run_journal({"true"}), 1);
    EXPECT_EQ(messages, "forklog: cannot reach the system journal: No such file or directory; "
                        "is systemd-journald running?\n");
    EXPECT_EQ(fake::k.batches.size(), 0u);

    restart();
    // ENOSYS from the open gets its own message, naming a build without the system journal.
    fake::k.journal_open_errno = ENOSYS;
    EXPECT_EQ(run_journal({"true"}), 1);
    EXPECT_NE(messages.find("built without the system journal"), std::string::npos) << messages;

    restart();
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"cc"});
    fake::add(4244, 4242, {"ld"});
    // One send succeeds and the next fails with ECONNREFUSED, so only sh's entry reaches the
    // journal; the run ends with status 1 and prints the failure once although a third exec note
    // is still pending.
    fake::k.journal_sends_until_failure = 1;
    fake::k.journal_send_errno = ECONNREFUSED;
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::proc_note(4243, os::NOTE_EXEC),
           fake::proc_note(4244, os::NOTE_EXEC)});
    EXPECT_EQ(run_journal({"sh"}), 1);
    EXPECT_EQ(fake::k.journal.size(), 1u);
    EXPECT_EQ(messages, "forklog: cannot write to the system journal: Connection refused\n")
        << "said once";
}

// The journal's sends go on apart from the run: one that fails is a note of
// its own, which ends the run at once, while the command is quiet, with the
// timeline written; an interrupt counts the entries the journal has not taken.
TEST_F(journal_lines_test, a_journal_that_fails_or_stalls_ends_the_run_with_what_it_saw)
{
    const std::string timeline = path + ".json";
    // An EVFILT_OUTPUT event whose data holds an errno is how a failed send arrives; here it sits
    // between the two exec notes.
    struct os::kevent failed = {};
    failed.filter = os::EVFILT_OUTPUT;
    failed.data = ECONNREFUSED;
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"cc"});
    batch({fake::proc_note(4242, os::NOTE_EXEC), failed, fake::proc_note(4243, os::NOTE_EXEC)});
    EXPECT_EQ(run_journal({"-T", timeline, "sh"}), 1);
    // Only sh's entry comes before the note, and cc's exec after it is never handled.
    EXPECT_EQ(fake::k.journal.size(), 1u) << "nothing after the note is handled";
    EXPECT_EQ(messages, "forklog: cannot write to the system journal: Connection refused\n");
    // The timeline from -T is still written on the way out, with sh's exec in it.
    EXPECT_NE(file_text(timeline).find("\"argv\":[\"sh\"]"), std::string::npos);

    restart();
    fake::add(4242, 1, {"sh"});
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
    // One entry still unsent at the interrupt makes the run end with status 1, where an interrupt
    // with everything sent returns 0, as in the tests above.
    fake::k.lines_left_at_interrupt = 1;
    EXPECT_EQ(run_journal({"-T", timeline, "sh"}), 1);
    EXPECT_EQ(messages, "forklog: interrupted with 1 entry not written to the system journal\n");
    EXPECT_NE(file_text(timeline).find("\"argv\":[\"sh\"]"), std::string::npos);
    unlink(timeline.c_str());
}

TEST_F(journal_lines_test, the_control_group_and_the_unit_it_names_are_fields_of_their_own)
{
    // The expected unit is the deepest component ending in .service or .scope; there is none when
    // no component does, or when the name before the suffix is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"/system.slice/nginx.service", "nginx.service"},
        {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
        {"/machine.slice/systemd-nspawn@box.service/payload/system.slice/cron.service",
         "cron.service"},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-term.scope",
         "app-term.scope"},
        {"/init.scope", "init.scope"},
        {"/system.slice/nginx.service/worker", "nginx.service"},
        {"/", nullptr},
        {"/docker/0123abcd", nullptr},
        {"/.service", nullptr},
    };
    for (const auto &[cgroup, unit] : cases) {
        // Each case starts from a fresh fixture, so the run sees only its own process and journal.
        restart();
        fake::add(4242, 1, {"sh"}).cgroup = cgroup;
        batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
        EXPECT_EQ(run_journal({"sh"}), 0);
        // Without -c the run still asks for the control group once, since the fields below need
        // it, and the text message stays as it would be without -c.
        EXPECT_EQ(fake::k.will_ask_cgroup, 1);
        ASSERT_EQ(fake::k.journal.size(), 1u);
        const strings &e = fake::k.journal[0];
        EXPECT_EQ(values(e, "FORKLOG_CGROUP"), strings{cgroup});
        EXPECT_EQ(values(e, "FORKLOG_UNIT"), unit ? strings{unit} : strings{}) << cgroup;
        EXPECT_EQ(value(e, "MESSAGE"), "4242 sh") << "the text as without -c";
    }
}

} // namespace

// An entry asks the system for each fact once, as a line does.
TEST_F(journal_lines_test, an_entry_asks_the_system_for_each_fact_once)
{
    fake::process &cmd = fake::add(4242, 1, {"cc", "a.c"});
    cmd.env = {"A=1"};
    cmd.cgroup = "/system.slice/x.service";
    batch({fake::proc_note(4242, os::NOTE_EXEC), fake::signal_note(os::SIGNO_INT)});
    // -ucdle turns on user, control group, cwd, full path and environment, so every fact an entry
    // can carry is looked up; each counter must be exactly 1, so the fields and the message share
    // one lookup.
    EXPECT_EQ(run_journal({"-ucdle", "cc"}), 0);
    const fake::counters &q = fake::k.queries;
    EXPECT_EQ(q.record, 1) << "the walk, whose one query is the entry's own record";
    EXPECT_EQ(std::vector<int>({q.argv, q.env, q.passwd, q.cgroup, q.cwd, q.path}),
              std::vector<int>(6, 1))
        << "argv, env, passwd, cgroup, cwd, path";
}
