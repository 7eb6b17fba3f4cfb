// The built binary on command lines that end the run before it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the binary runs with the test's own environment.
extern char **environ;

namespace {

// The exact usage text on standard error for bad use. Tests compare the whole error text with it,
// or only its tail when a line comes before it.
const std::string USAGE =
    "Usage: forklog [-cdeFfijlqtuwx] [-n REGEX] [-N REGEX] [-U USER] [-g PATTERN]\n"
    "               [-o FILE | -J] [-T FILE] [-p PID|CMD...]\n";

// status is the exit status, or -1 when the binary did not exit normally; err and out hold
// everything written to descriptors 2 and 1.
struct result {
    int status;
    std::string err;
    std::string out;
};

// Reads until read returns 0 or fails, then closes fd, so each descriptor can be read only once.
std::string read_all(int fd)
{
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Runs the binary with words, standard error captured, standard output
// captured too or closed when asked.
result run(const std::vector<std::string> &words, bool close_stdout = false)
{
    // argv[0] is "forklog" whatever the binary's path. The words are copied into copy because argv
    // needs non-const pointers, and name and copy stay alive until posix_spawn has returned.
    std::vector<char *> argv;
    std::string name = "forklog";
    argv.push_back(name.data());
    std::vector<std::string> copy = words;
    for (std::string &w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    // Standard output goes to a file: the texts are short, and neither
    // pipe can then fill while the other is read.
    char out_name[] = "/tmp/forklog-cli-out-XXXXXX";
    // Unlinked at once: the file lives on only through out_fd, so nothing is left in /tmp.
    int out_fd = mkstemp(out_name);
    EXPECT_NE(out_fd, -1);
    unlink(out_name);
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the binary except the copy that the dup2 action puts
    // on descriptor 2.
    EXPECT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    // With close_stdout the binary starts with descriptor 1 closed, the case that the
    // closed-output test checks.
    if (close_stdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, FORKLOG_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end first; otherwise read_all would never see end of file,
    // since a writer would stay open in this process.
    close(pipefd[1]);
    result r;
    // Standard error is read to end of file before waitpid, so the child never blocks on a full
    // pipe.
    r.err = read_all(pipefd[0]);
    int status;
    waitpid(pid, &status, 0);
    // A death by signal gives -1, which fails every status check below.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child wrote through the shared file offset, which now sits at the end; rewind before
    // reading.
    lseek(out_fd, 0, SEEK_SET);
    r.out = read_all(out_fd);
    return r;
}

class cli_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory per test, for the output files that the cases name.
        char tmpl[] = "/tmp/forklog-cli-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0); }

    // Whether dir/name exists; it shows that an output was created before the run was refused.
    bool exists(const std::string &name) const
    {
        struct stat st;
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }

    std::string dir;
};

TEST_F(cli_test, bad_use_writes_getopts_line_then_the_usage_text)
{
    // Each is bad use: an unknown option, -o and -p without their argument, and an unknown option
    // after -t.
    const std::vector<std::string> cases[] = {{"-y"}, {"-o"}, {"-p"}, {"-t", "-k", "ls"}};
    for (const auto &words : cases) {
        result r = run(words);
        EXPECT_EQ(r.status, 1) << words[0];
        ASSERT_GT(r.err.size(), USAGE.size()) << words[0];
        // The error text is getopt's line followed by USAGE. For example, 30 bytes more than USAGE
        // leaves those first 30 bytes as the line.
        std::string first_line = r.err.substr(0, r.err.size() - USAGE.size());
        EXPECT_EQ(first_line.find("forklog: "), 0u) << first_line;
        EXPECT_EQ(std::count(first_line.begin(), first_line.end(), '\n'), 1) << first_line;
        EXPECT_EQ(r.err.substr(first_line.size()), USAGE);
    }
}

TEST_F(cli_test, a_pid_with_a_command_is_bad_use_after_opening_every_output)
{
    // Every case is refused, -J with -o included. Each file named by -o or -T must still exist
    // afterwards, which shows the outputs are opened before the refusal.
    const std::vector<std::string> cases[] = {
        {"-p", "5", "true"},
        {"-o", dir + "/a", "-o", dir + "/b", "-p", "5", "true"},
        {"-o" + dir + "/c", "-p5", "true"},
        {"-J", "-o", dir + "/d", "true"},
        {"-T", dir + "/e", "-p5", "true"},
    };
    for (const auto &words : cases) {
        result r = run(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, USAGE);
        EXPECT_EQ(r.err.size(), USAGE.size()) << "one write of the whole text";
    }
    EXPECT_TRUE(exists("a"));
    EXPECT_TRUE(exists("b"));
    EXPECT_TRUE(exists("c"));
    EXPECT_TRUE(exists("d"));
    EXPECT_TRUE(exists("e"));
}

// The fopen line stays as it is; the next one names the file and says
// what to do.
TEST_F(cli_test, an_output_that_cannot_be_opened_is_named_after_the_fopen_line)
{
    // A directory, for the case that gives -T a directory.
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"-o", dir + "/missing/out", "-p", "5", "true"},
         "fopen: No such file or directory\nforklog: -o " + dir +
             "/missing/out: its directory does not exist; create it, or name a file in one "
             "that does\n"},
        {{"-T", dir + "/sub", "true"},
         "fopen: Is a directory\nforklog: -T " + dir + "/sub: it is a directory; name a file\n"},
        {{"-o", "/sys/forklog-cli-test", "true"},
         "fopen: Permission denied\nforklog: -o /sys/forklog-cli-test: it cannot be written here; "
         "name "
         "a file in a directory you can write to\n"},
    };
    // The whole error text must match, and nothing goes to standard output.
    for (const auto &c : cases) {
        result r = run(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(cli_test, help_and_version_go_to_standard_output_with_status_0)
{
    for (const char *word : {"-h", "--help"}) {
        result r = run({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.err, "") << word;
        // rfind at position 0 is 0 only when the output begins with USAGE.
        EXPECT_EQ(r.out.rfind(USAGE, 0), 0u) << "the usage line first\n" << r.out;
        for (const char *option :
             {"-c ", "-d ", "-e ", "-f ", "-j ", "-J ", "-l ", "-o FILE", "-p PID", "-q ", "-t ",
              "-T FILE", "-u ", "-w ", "-x ", "--version", "-p PID ", "CMD...", "man forklog"})
            EXPECT_NE(r.out.find(option), std::string::npos) << word << " lacks " << option;
    }
    // An option before --help does not change the help text.
    EXPECT_EQ(run({"-t", "--help"}).out, run({"-h"}).out);

    result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
    // The version, an optional git part, then one line naming BUILT_SOURCES, a value fixed at
    // build time.
    EXPECT_TRUE(
        std::regex_match(v.out, std::regex("forklog [0-9]+\\.[0-9]+\\.[0-9]+( \\(git "
                                           "[^)]+\\))?\nevent sources: " BUILT_SOURCES "\n")))
        << v.out;
}

// A long option is one only where an option can stand: an option's
// argument and the command's words are left alone.
TEST_F(cli_test, help_and_version_are_not_taken_from_an_argument_or_the_command)
{
    // --help after --, --version among the command's words, and --help inside an -o path; each is
    // refused only as a pid with a command would be.
    const std::vector<std::string> cases[] = {
        {"-p", "5", "--", "--help"},
        {"-p", "5", "ls", "--version"},
        {"-o", dir + "/--help", "-p", "5", "x"},
    };
    for (const auto &words : cases) {
        result r = run(words);
        EXPECT_EQ(r.status, 1) << words.back();
        EXPECT_EQ(r.err, USAGE) << words.back();
        EXPECT_EQ(r.out, "");
    }
    // --helpme is not taken as --help; the usage text follows some earlier line.
    result bad = run({"--helpme"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(USAGE), std::string::npos);
}

// Lines written to a closed standard output would go nowhere while the run
// seemed to succeed; with -o the closed descriptor does not matter.
TEST_F(cli_test, a_closed_standard_output_is_refused_unless_lines_go_to_a_file)
{
    // Even a valid command is refused with status 1 when descriptor 1 is closed.
    result closed = run({"--", "/bin/true"}, true);
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "forklog: standard output is closed\n");

    // With -o the closed descriptor is not the reason to refuse; the only error left is -p with a
    // command, so the text is USAGE alone.
    result to_file = run({"-o", dir + "/lines", "-p", "2", "extra"}, true);
    EXPECT_EQ(to_file.status, 1);
    EXPECT_EQ(to_file.err, USAGE) << "refused for bad use only";
}

} // namespace
