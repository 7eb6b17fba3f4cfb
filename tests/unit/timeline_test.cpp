// The timeline of a run on the scripted kernel: execs, a re-exec, ends by
// status and by signal, an orphan and a process still running become rows
// in tree order, the summary, the page and the trace events.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "report/timeline/timeline.h"
#include "run_fixture.h"

namespace {

// Scripts one build whose batches and hook must stay in step: the hook changes the fake between
// the batches it reads.
class timeline_test : public run_test {
protected:
    // make starts sh, which execs cc a.c and is killed; cc bad.c fails;
    // sleep, whose creator has ended, is still running when make ends.
    void script_a_build()
    {
        auto at = [](int64_t sec, int64_t usec) { return os::timeval{sec, usec}; };
        // Wait-status numbers used below: 0x100 means exit 1, 0x200 means exit 2, and 9 means
        // killed by signal 9.
        fake::add(4242, 1, {"make", "-j2"}).exec_time = at(100, 0);
        fake::add(4243, 4242, {"sh", "-c", "cc a.c"}).exec_time = at(100, 100000);
        fake::k.clock = at(100, 0);
        batch({exec_of(4242)});
        batch({exec_of(4243)});
        batch({exec_of(4243), exec_of(4244), exec_of(4245)});
        batch({fake::proc_note(4244, os::NOTE_EXIT, 0x100)});
        batch({fake::proc_note(4243, os::NOTE_EXIT, 9)});
        batch({fake::signal_note(os::SIGNO_CHLD)});
        fake::k.ended_children = {{4242, 0x200}};
        // As the queued batches are consumed, each case sets up the state the next batch is read
        // against. At 4, the processes for the third batch appear. At 3, 2 and 1, the clock moves
        // to 100.5, 100.6 and 100.7 s, which become the end times of cc bad.c, of cc a.c and of
        // make.
        fake::k.before_wait = [at] {
            switch (fake::k.batches.size()) {
            case 4: {
                fake::process &sh = fake::k.procs[4243];
                // The third word holds markup, to test escaping in the page.
                sh.argv = {"cc", "a.c", "</script><b>"};
                sh.exec_time = at(100, 200000);
                fake::add(4244, 4242, {"cc", "bad.c"}).exec_time = at(100, 300000);
                fake::add(4245, 4244, {"sleep", "9"}).exec_time = at(100, 400000);
                break;
            }
            case 3:
                fake::k.clock = at(100, 500000);
                break;
            case 2:
                fake::k.clock = at(100, 600000);
                break;
            case 1:
                fake::k.clock = at(100, 700000);
                break;
            }
        };
    }

    static struct os::kevent exec_of(int pid) { return fake::proc_note(pid, os::NOTE_EXEC); }

    // Reads the whole file in binary mode so byte checks see it unchanged.
    std::string read_file(const std::string &name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string timeline_path = path + ".timeline";
};

TEST_F(timeline_test, a_runs_images_become_rows_in_tree_order_with_how_each_ended)
{
    script_a_build();
    std::string page = path + ".html";
    // Status 2 is make's exit status, 0x200 as reaped.
    EXPECT_EQ(run({"-T", page, "make", "-j2"}), 2);
    const std::vector<timeline_row> &rows = timeline_rows();
    // Five rows for four processes, because 4243's re-exec opens a second row.
    ASSERT_EQ(rows.size(), 5u);
    struct expected {
        int pid;
        const char *line;
        image_end end;
        int status;
        int64_t start_us, end_us;
        int depth;
    } want[] = {
        {4242, "make -j2", image_end::exited, 2, 100000000, 100700000, 0},
        {4243, "sh -c 'cc a.c'", image_end::execed, 0, 100100000, 100200000, 1},
        {4243, "cc a.c '</script><b>'", image_end::killed, 9, 100200000, 100600000, 1},
        {4244, "cc bad.c", image_end::exited, 1, 100300000, 100500000, 1},
        {4245, "sleep 9", image_end::running, 0, 100400000, 0, 2},
    };
    std::vector<int> order = timeline_order();
    // The re-exec row stays directly after its first image.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << "a re-exec keeps its place";
    for (size_t i = 0; i < 5; i++) {
        const timeline_row &r = rows[i];
        EXPECT_EQ(r.pid, want[i].pid) << i;
        EXPECT_EQ(timeline_line(r), want[i].line) << i;
        EXPECT_EQ(r.end, want[i].end) << i;
        EXPECT_EQ(r.status, want[i].status) << i;
        EXPECT_EQ(r.start_us, want[i].start_us) << i;
        // A running row has no end to check.
        if (r.end != image_end::running) {
            EXPECT_EQ(r.end_us, want[i].end_us) << i;
        }
        EXPECT_EQ(r.depth, want[i].depth) << i;
    }
    // sleep's row points to cc bad.c's row even though 4244 ended before sleep did.
    EXPECT_EQ(rows[4].parent, 3) << "the orphan stays under its creator";

    // Summarized at 100.7 s, so the span from 100.0 s is 700000 us.
    timeline_summary s = timeline_summarize(100700000);
    EXPECT_EQ(s.programs, 5u);
    EXPECT_EQ(s.end_us - s.start_us, 700000);
    // At 100.4 s, make, cc a.c, cc bad.c and sleep are running: four. sh and cc a.c are the same
    // process at different times.
    EXPECT_EQ(s.most_at_once, 4) << "a re-exec is not two at once";
    // Row 0 exited 2, row 2 was killed, and row 3 exited 1.
    EXPECT_EQ(s.failed, (std::vector<int>{0, 2, 3}));
    // Durations are 700, 400, 300, 200 and 100 ms. sleep's 300 ms runs from 100.4 s to the summary
    // time of 100.7 s.
    EXPECT_EQ(s.longest, (std::vector<int>{0, 2, 4, 3, 1}));

    std::string html = read_file(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // No URL scheme anywhere means the page loads nothing from the network.
    EXPECT_EQ(html.find("://"), std::string::npos) << "nothing from the network";
    EXPECT_EQ(html.find("</script><b>"), std::string::npos) << "no word ends the script";
    EXPECT_NE(html.find("\\u003c/script>\\u003cb>"), std::string::npos);
    // Times are in ms from the run's start at 100 s. The running row ends at the summary time,
    // with 0 for both how it ended and status.
    EXPECT_NE(html.find("[2,400.000,700.000,0,0,4245,\"sleep 9\""), std::string::npos)
        << "a row: depth, start and end in ms, how it ended, status, pid, line";
    unlink(page.c_str());
}

TEST_F(timeline_test, trace_events_give_one_complete_event_per_image_on_one_track_per_process)
{
    script_a_build();
    std::string trace = path + ".json";
    EXPECT_EQ(run({"-T", trace, "make", "-j2"}), 2);
    std::string json = read_file(trace);
    unlink(trace.c_str());
    ASSERT_EQ(json.rfind("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", 0), 0u);
    // Counts occurrences by resuming the search one byte past each hit.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1))
            n++;
        return n;
    };
    // One complete event for each of the five rows.
    EXPECT_EQ(count("\"ph\":\"X\""), 5u);
    EXPECT_EQ(count("\"name\":\"thread_name\""), 4u) << "the re-exec shares its process's track";
    // ts 200000 is 100.2 s minus the 100 s start, in us, and dur 400000 lasts until the kill at
    // 100.6 s. The JSON keeps the markup word raw, unlike the page.
    EXPECT_NE(
        json.find("{\"name\":\"cc\",\"cat\":\"exec\",\"ph\":\"X\",\"ts\":200000,\"dur\":400000,"
                  "\"pid\":1,\"tid\":2,\"args\":{\"pid\":4243,\"ppid\":4242,"
                  "\"argv\":[\"cc\",\"a.c\",\"</script><b>\"],\"user\":\"0\",\"cwd\":\"/\","
                  "\"end\":\"killed\",\"signal\":9}}"),
        std::string::npos)
        << json;
    // Depth 2 gives four spaces before the pid.
    EXPECT_NE(json.find("\"args\":{\"name\":\"    4245 sleep\"}"), std::string::npos)
        << "tracks named by pid and command, indented by depth";
}

// The tests run many runs in one process, as the fuzz target does: what one
// run leaves (rows, slots, the output's state) must not reach the next, or
// a test passes or fails by what ran before it.
TEST_F(timeline_test, a_run_after_another_writes_what_the_first_wrote)
{
    script_a_build();
    std::string page = path + ".html";
    // -x and -t add more text output to compare between the two runs.
    EXPECT_EQ(run({"-x", "-t", "-T", page, "make", "-j2"}), 2);
    std::string first_lines = lines(), first_page = read_file(page);
    unlink(page.c_str());
    restart();
    script_a_build();
    page = path + ".html";
    EXPECT_EQ(run({"-x", "-t", "-T", page, "make", "-j2"}), 2);
    // Five rows, not ten, shows the first run's rows were cleared.
    EXPECT_EQ(timeline_rows().size(), 5u);
    EXPECT_EQ(lines(), first_lines);
    EXPECT_EQ(read_file(page), first_page);
    unlink(page.c_str());
}

// sh -c 'sleep 9 & (/bin/true a; /bin/true b); x=$(/bin/echo c)': the
// subshells fork without an exec, so their children's creators have no rows.
TEST_F(timeline_test, what_a_subshell_runs_is_nested_under_its_nearest_shown_ancestor)
{
    fake::add(4242, 1, {"sh", "-c", "..."});
    fake::add(4243, 4242, {"sleep", "9"});
    // No exec note ever comes for 4244 or 4247, so neither gets a row.
    fake::add(4244, 4242, {"sh", "-c", "..."}); // ( ... )
    fake::add(4245, 4244, {"/bin/true", "a"});
    fake::add(4246, 4244, {"/bin/true", "b"});
    // $( ... ), which forks without an exec.
    fake::add(4247, 4242, {"sh", "-c", "..."});
    fake::add(4248, 4247, {"/bin/echo", "c"});
    batch({exec_of(4242), exec_of(4243)});
    batch({exec_of(4245), exec_of(4246)});
    batch({fake::proc_note(4243, os::NOTE_EXIT, 0), exec_of(4248)});
    batch({fake::signal_note(os::SIGNO_CHLD)});
    fake::k.ended_children = {{4242, 0}};
    std::string trace = path + ".json";
    EXPECT_EQ(run({"-T", trace, "sh", "-c", "..."}), 0);
    // sleep happens to be the line above the true lines, which is why their indentation alone
    // would read as nesting under it.
    EXPECT_EQ(lines(), "4242 sh -c ...\n"
                       "  4243 sleep 9\n"
                       "    4245 /bin/true a\n"
                       "    4246 /bin/true b\n"
                       "    4248 /bin/echo c\n");
    const std::vector<timeline_row> &rows = timeline_rows();
    ASSERT_EQ(rows.size(), 5u);
    // Under sh, not under sleep, which the indentation alone would suggest
    // while it runs; echo under sh too, past the subshell that has no row.
    int want_depth[] = {0, 1, 2, 2, 2};
    for (size_t i = 0; i < rows.size(); i++) {
        // Row 0 has no parent row (-1).
        EXPECT_EQ(rows[i].parent, i ? 0 : -1) << i;
        EXPECT_EQ(rows[i].depth, want_depth[i]) << i;
    }
    EXPECT_EQ(timeline_order(), (std::vector<int>{0, 1, 2, 3, 4}));
    std::string json = read_file(trace);
    unlink(trace.c_str());
    // Depth 2 gives this track four spaces, matching its text line.
    EXPECT_NE(json.find("\"args\":{\"name\":\"    4246 /bin/true\"}"), std::string::npos)
        << "the track at the depth of the text line";
}

// A row's words are the process's words, held once: the quoted line and
// the trace's arguments are made from them as the timeline is written.
TEST_F(timeline_test, each_word_is_kept_once)
{
    // A word large enough that a second copy would show in the capacity.
    std::string long_word(100000, 'x');
    fake::add(4242, 1, {"sh"});
    fake::add(4243, 4242, {"/bin/true", long_word, "it's"});
    fake::add(4244, 4242, {"/bin/true", long_word, "it's"});
    batch({exec_of(4242), exec_of(4243), exec_of(4244)});
    batch({fake::signal_note(os::SIGNO_CHLD)});
    fake::k.ended_children = {{4242, 0}};
    std::string trace = path + ".json";
    EXPECT_EQ(run({"-T", trace, "sh"}), 0);
    const std::vector<timeline_row> &rows = timeline_rows();
    ASSERT_EQ(rows.size(), 3u);
    const timeline_row &r = rows[1];
    // The words are stored NUL-terminated back to back: "/bin/true" is 9+1, the long word
    // 100000+1, and "it's" 4+1.
    size_t size = 10 + long_word.size() + 1 + 5;
    EXPECT_EQ(r.words.size(), size);
    // Slack under 32 bytes leaves no room for a second copy of the words.
    EXPECT_LT(r.words.capacity(), size + 32) << "no room for a second copy";
    EXPECT_TRUE(r.exe.empty()) << "the command word is argv[0]";
    std::vector<const char *> argv = r.argv();
    ASSERT_EQ(argv.size(), 3u);
    // Every argv pointer points into the one words buffer.
    for (const char *word : argv)
        EXPECT_TRUE(word >= r.words.data() && word < r.words.data() + r.words.size());
    EXPECT_EQ(argv[1], long_word);
    // The apostrophe forces shell quoting, 'it'\''s', while the plain long word stays unquoted.
    EXPECT_EQ(timeline_line(r), "/bin/true " + long_word + " 'it'\\''s'");
    EXPECT_EQ(r.user, rows[2].user) << "one user name for the rows that share it";
    EXPECT_EQ(r.cwd, rows[2].cwd);
    std::string json = read_file(trace);
    unlink(trace.c_str());
    EXPECT_NE(json.find("\"argv\":[\"/bin/true\",\"" + long_word + "\",\"it's\"]"),
              std::string::npos);
}

// A strictly sequential loop whose ends are read late, in one batch after
// the next exec: the bars and the count take the time each end happened.
TEST_F(timeline_test, ends_are_placed_at_the_time_they_happened)
{
    // Splits microseconds into a timeval.
    auto at = [](int64_t us) { return os::timeval{us / 1000000, us % 1000000}; };
    char *sh_argv[] = {const_cast<char *>("sh"), nullptr};
    char *true_argv[] = {const_cast<char *>("/bin/true"), nullptr};
    // Feeds timeline_exec directly with a line_record, without going through run.
    auto exec = [&](int pid, int ppid, int depth, int64_t us, char **argv) {
        line_record line;
        line.pid = pid;
        line.ppid = ppid;
        line.depth = depth;
        line.time = at(us);
        for (char **arg = argv; *arg; arg++)
            line.argv.emplace_back(*arg);
        line.command = argv[0];
        line.with_user = line.with_cwd = true;
        line.user = "root";
        line.cwd = "/";
        timeline_exec(line);
    };
    const int64_t start = 100000000;
    exec(4242, 1, 0, start, sh_argv);
    for (int i = 0; i < 20; i++) {
        // Each /bin/true starts 1 ms after the previous one ended, at 2 ms intervals.
        int64_t began = start + 1000 + i * 2000;
        exec(5000 + i, 4242, 1, began, true_argv);
        // Read 10 ms late: the clock has gone on past later execs.
        fake::k.clock = at(began + 10000);
        // The end is given as 1 ms after the start, while the clock already reads 10 ms after the
        // start.
        timeline_end(5000 + i, end_of(0), at(began + 1000));
    }
    const std::vector<timeline_row> &rows = timeline_rows();
    ASSERT_EQ(rows.size(), 21u);
    // Row 1 began at start+1000 and ended at start+2000. Row 20 (i=19) began at start+39000 and
    // ended at start+40000.
    EXPECT_EQ(rows[1].end_us, start + 2000);
    EXPECT_EQ(rows[20].end_us, start + 1000 + 19 * 2000 + 1000);
    // Placed at the read time, each end would fall 10 ms late and several true rows would overlap.
    EXPECT_EQ(timeline_summarize(start + 50000).most_at_once, 2) << "sh and one /bin/true";

    // Where the time is not known, the end is placed when it is read.
    fake::k.clock = at(start + 60000);
    // An all-zero time counts as unknown.
    timeline_end(4242, end_of(0), os::timeval{});
    EXPECT_EQ(rows[0].end_us, start + 60000);
}

TEST_F(timeline_test, x_writes_an_exit_line_for_every_watched_process_in_every_scope)
{
    fake::add(4242, 1, {"make"});
    fake::add(4243, 4242, {"cc"});
    batch({exec_of(4242), exec_of(4243)});
    // 0x100 shows as status=1 in the exit line.
    batch({fake::proc_note(4243, os::NOTE_EXIT, 0x100)});
    batch({fake::signal_note(os::SIGNO_CHLD)});
    fake::k.ended_children = {{4242, 0}};
    EXPECT_EQ(run({"-x", "make"}), 0);
    EXPECT_EQ(lines(), "4242 make\n"
                       "  4243 cc\n"
                       "  4243- cc exited status=1 time=0.000s\n"
                       "4242- make exited status=0 time=0.000s\n");

    restart();
    fake::add(500, 1, {"sh"});
    fake::add(501, 500, {"sleep"});
    // -p 500 gets no exec note for 500, so only 501 has lines. Status 15 shows as signal=TERM, and
    // -f drops the indentation.
    batch(
        {exec_of(501), fake::proc_note(501, os::NOTE_EXIT, 15), fake::signal_note(os::SIGNO_INT)});
    EXPECT_EQ(run({"-x", "-f", "-p", "500"}), 0);
    EXPECT_EQ(lines(), "501 sleep\n501- sleep exited signal=TERM time=0.000s\n")
        << "with -p and flat too";
}

} // namespace

namespace {

TEST_F(timeline_test, the_details_tell_who_ran_it_where_the_lines_do)
{
    fake::process &p = fake::add(4242, 1, {"make"});
    p.identity.login_uid = 1000;
    p.identity.ki_tdev = 34819;
    // The 64-character container id is shown as its first 12 characters.
    p.cgroup = "/system.slice/docker-" + std::string(64, 'a') + ".scope";
    p.identity.ns_pid = 1;
    p.parent = {1, 5, "init", "/sbin/init"};
    fake::k.users[1000] = "alice";
    fake::k.terminals[34819] = "pts/3";
    batch({fake::proc_note(4242, os::NOTE_EXEC)});
    fake::k.ended_children = {{4242, 0}};
    batch({fake::signal_note(os::SIGNO_CHLD)});
    std::string page = path + ".html";
    EXPECT_EQ(run({"-i", "-T", page, "make"}), 0);
    std::string html = read_file(page);
    // With -i, the fields are joined by three spaces and end the row.
    EXPECT_NE(html.find(",\"login alice   terminal pts/3   docker aaaaaaaaaaaa as pid 1   "
                        "parent init\"]"),
              std::string::npos)
        << html.substr(html.find("\"rows\""), 300);
    unlink(page.c_str());
}

TEST_F(timeline_test, without_them_in_the_lines_nothing_of_them_is_read_for_the_page)
{
    // A parent is scripted, but -i is not given.
    fake::add(4242, 1, {"make"}).parent = {1, 5, "init", "/sbin/init"};
    batch({fake::proc_note(4242, os::NOTE_EXEC)});
    fake::k.ended_children = {{4242, 0}};
    batch({fake::signal_note(os::SIGNO_CHLD)});
    std::string page = path + ".html";
    EXPECT_EQ(run({"-T", page, "make"}), 0);
    std::string html = read_file(page);
    // The row's last field is empty.
    EXPECT_NE(html.find(",\"/\",\"\"]"), std::string::npos) << html;
    // The parent is never looked up.
    EXPECT_EQ(fake::k.queries.parent, 0);
    unlink(page.c_str());
}

} // namespace
