// Parsing the command line into the run settings.
#include "run/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/lines/filters.h"
#include "run/help.h"
#include "run/settings.h"
#include "common/say.h"

void usage()
{
    fputs(USAGE_TEXT, stderr);
    exit(1);
}

namespace {

// A process id written as a whole decimal number from 1 to the largest pid;
// anything else is bad use.
int process_id(const char *text)
{
    long long value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            usage();
    }
    if (p == text || *p != '\0' || value < 1)
        usage();
    return static_cast<int>(value);
}

// What to do about a file that -o or -T could not open, by its error.
const char *open_advice(int error)
{
    switch (error) {
    case EISDIR:
        return "it is a directory; name a file";
    case ENOENT:
    case ENOTDIR:
        return "its directory does not exist; create it, or name a file in one that does";
    case EACCES:
    case EPERM:
    case EROFS:
        return "it cannot be written here; name a file in a directory you can write to";
    default:
        return "it cannot be opened for writing; name another file";
    }
}

// Opened at once, so a run that ends in usage() has still created or
// emptied every file named; close-on-exec, so the command does not
// inherit it.
FILE *open_named(const char *path, char option)
{
    FILE *file = os::open_output_file(path);
    if (!file) {
        int e = errno;
        perror("fopen");
        say("-%c %s: %s", option, path, open_advice(e));
        exit(1);
    }
    return file;
}

// The long options stand alone as words; a word that is an option's
// argument, or the command's, is never one.
void take_long_option(int argc, char *argv[])
{
    int at = os::getopt_optind();
    if (at < 1)
        at = 1;
    if (at >= argc)
        return;
    if (strcmp(argv[at], "--help") == 0)
        print_help();
    if (strcmp(argv[at], "--version") == 0)
        print_version();
}

} // namespace

int parse_options(int argc, char *argv[])
{
    run_output.stream = stdout;
    for (;;) {
        take_long_option(argc, argv);
        int ch = os::getopt(argc, argv, "cdefFg:hijJln:N:o:p:qtT:U:wux");
        if (ch == -1)
            break;
        switch (ch) {
        case 'c':
            run_settings.show_cgroup = true;
            break;
        case 'd':
            run_settings.show_cwd = true;
            break;
        case 'e':
            run_settings.show_env = true;
            break;
        case 'g':
            run_settings.groups.push_back(os::getopt_optarg());
            break;
        case 'n':
            run_settings.names.push_back(os::getopt_optarg());
            break;
        case 'N':
            run_settings.not_names.push_back(os::getopt_optarg());
            break;
        case 'U':
            run_settings.users.push_back(os::getopt_optarg());
            break;
        case 'f':
            run_settings.flat = true;
            break;
        case 'F':
            run_settings.failed_execs = true;
            break;
        case 'h':
            print_help();
        case 'i':
            run_settings.show_identity = true;
            break;
        case 'j':
            run_settings.json = true;
            break;
        case 'J':
            run_settings.journal = true;
            break;
        case 'l':
            run_settings.full_path = true;
            break;
        case 'o':
            run_output.name = run_settings.output_path = os::getopt_optarg();
            run_output.stream = open_named(run_settings.output_path, 'o');
            break;
        case 'p':
            run_settings.root_pid = process_id(os::getopt_optarg());
            break;
        case 'q':
            run_settings.quiet = true;
            break;
        case 't':
            run_settings.timing = true;
            break;
        case 'T':
            run_settings.timeline_path = os::getopt_optarg();
            run_output.timeline = open_named(run_settings.timeline_path, 'T');
            break;
        case 'u':
            run_settings.show_user = true;
            break;
        case 'x':
            run_settings.every_end = true;
            break;
        case 'w':
            break;
        default:
            usage();
        }
    }
    // One output: the journal, or a stream.
    if (run_settings.journal && run_settings.output_path)
        usage();
    // Lines written to nowhere would be a run that seems to succeed.
    if (!run_settings.journal && run_output.stream == stdout && os::standard_output_was_closed()) {
        say("standard output is closed");
        exit(1);
    }
    run_output.terminal = os::stream_is_terminal(run_output.stream);
    if (!filters_prepare())
        exit(1);
    int first = os::getopt_optind();
    if (run_settings.root_pid != 1 && first != argc)
        usage();
    return first;
}
