// Reading a timeline row's words.
#include "report/timeline/rows.h"

#include <cstring>

#include "report/formats/print_stream.h"
#include "report/formats/shquote.h"

const char *timeline_row::command() const
{
    // words.c_str() stops at the first NUL, so without exe this is argv[0].
    return exe.empty() ? words.c_str() : exe.c_str();
}

std::vector<const char *> timeline_row::argv() const
{
    std::vector<const char *> argv;
    // Each step skips a word and its NUL. Example: words "ls\0-l\0" gives starts 0 and 3 and stops
    // at 6; empty words gives an empty vector.
    for (size_t at = 0; at < words.size(); at += strlen(words.c_str() + at) + 1)
        argv.push_back(words.c_str() + at);
    return argv;
}

std::string timeline_line(const timeline_row &row)
{
    return printed(
        [&](const print_stream &out) {
            // The first word is command(), which is exe when set, so argv[0] is never printed; the
            // loop starts at index 1.
            print_shquoted_command(out, row.command());
            std::vector<const char *> argv = row.argv();
            for (size_t i = 1; i < argv.size(); i++) {
                putc(' ', out.file);
                print_shquoted(out, argv[i]);
            }
        },
        true);
}
