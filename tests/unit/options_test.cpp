// The command line, parsed in-process against the fake kernel.
#include "logic_fixture.h"
#include "run/options.h"

namespace {

// Parses in-process, keeping the strings and the pointer array in members because the command's
// words are read back from argv after parsing.
class options_test : public logic_test {
protected:
    int parse(std::vector<std::string> words)
    {
        // The program name counts in the returned index, so {"-t", "--", "-x"} gives 3.
        words.insert(words.begin(), "forklog");
        storage = words;
        argv.clear();
        for (std::string &w : storage)
            argv.push_back(w.data());
        // argv ends with a null pointer, as main's does.
        argv.push_back(nullptr);
        // Setting optind to 0 makes glibc's getopt reinitialize fully, which each new parse in the
        // same process needs.
        optind = 0;
        return parse_options(static_cast<int>(storage.size()), argv.data());
    }

    // Lists the flags that are set in a fixed order (d e F f i l q t u), so the expected strings
    // follow that order and not the command line's.
    std::string flags() const
    {
        std::string f;
        const run_settings_record &s = run_settings;
        for (auto [on, letter] : {std::pair{s.show_cwd, 'd'},
                                  {s.show_env, 'e'},
                                  {s.failed_execs, 'F'},
                                  {s.flat, 'f'},
                                  {s.show_identity, 'i'},
                                  {s.full_path, 'l'},
                                  {s.quiet, 'q'},
                                  {s.timing, 't'},
                                  {s.show_user, 'u'}})
            if (on)
                f += letter;
        return f;
    }

    std::vector<std::string> storage;
    std::vector<char *> argv;
};

TEST_F(options_test, sets_flags_root_and_command_start)
{
    // Among the cases: a later -p overrides an earlier one, repeated flags are harmless, parsing
    // stops at the first word that is not an option, "--" is consumed, and a lone "-" starts the
    // command.
    struct {
        std::vector<std::string> words;
        std::string flags;
        int root;
        int first; // index of the command's first word; argc when none
    } cases[] = {
        {{}, "", 1, 1},
        {{"-d", "-e", "-f", "-l", "-q", "-t", "-u"}, "deflqtu", 1, 8},
        {{"-F", "-ef"}, "eFf", 1, 3},
        {{"-dd", "-d"}, "d", 1, 3},
        {{"-dtu"}, "dtu", 1, 2},
        {{"-id"}, "di", 1, 2},
        {{"-w"}, "", 1, 2},
        {{"-p5"}, "", 5, 2},
        {{"-p", "7", "-p", "9"}, "", 9, 5},
        {{"-p", "007"}, "", 7, 3},
        {{"-p", "2147483647"}, "", 2147483647, 3},
        {{"-p", "1", "ls", "-l"}, "", 1, 3},
        {{"ls", "-t"}, "", 1, 1},
        {{"-t", "--", "-x"}, "t", 1, 3},
        {{"-f", "-", "x"}, "f", 1, 2},
    };
    for (const auto &c : cases) {
        fake::reset();
        int first = parse(c.words);
        std::string shown = testing::PrintToString(c.words);
        EXPECT_EQ(flags(), c.flags) << shown;
        EXPECT_EQ(run_settings.root_pid, c.root) << shown;
        EXPECT_EQ(first, c.first) << shown;
        EXPECT_EQ(run_output.stream, stdout) << shown;
    }
}

TEST_F(options_test, a_pid_that_is_not_a_whole_number_from_1_up_is_bad_use)
{
    const char *const bad[] = {"abc",  " 1", "+5",         "-1",        "0",
                               "1abc", "",   "2147483648", "4294967297"};
    // Each bad pid must exit with status 1 and the usage text, which runs in a death-test child.
    for (const char *text : bad) {
        EXPECT_EXIT(parse({"-p", text, "--", "true"}), testing::ExitedWithCode(1),
                    "^Usage: forklog \\[-cdeFfijlqtuwx\\] .*\n.*\\[-p PID\\|CMD...\\]\n$")
            << testing::PrintToString(text);
    }
}

TEST_F(options_test, words_are_made_terminal_safe_only_on_a_terminal)
{
    // The fake kernel's output is not a terminal by default.
    parse({});
    EXPECT_FALSE(run_output.terminal);
    fake::reset();
    fake::k.output_is_terminal = true;
    parse({"-f"});
    EXPECT_TRUE(run_output.terminal);
}

TEST_F(options_test, the_command_keeps_its_own_words)
{
    // Words after "--", even option-like ones such as -t, stay with the command and set no flags.
    int first = parse({"-t", "--", "-x", "-t"});
    EXPECT_STREQ(argv[first], "-x");
    EXPECT_STREQ(argv[first + 1], "-t");
    EXPECT_EQ(flags(), "t");
}

} // namespace
