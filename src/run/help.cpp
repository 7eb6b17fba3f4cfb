// The texts the command line prints: usage, help and version.
#include "run/help.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "run/version.h"
#include "common/say.h"

// Defined outside the anonymous namespace so the header's extern declaration reaches it. It is
// printed to stdout ahead of the help body, and alone to stderr by usage().
const char USAGE_TEXT[] =
    "Usage: forklog [-cdeFfijlqtuwx] [-n REGEX] [-N REGEX] [-U USER] [-g PATTERN]\n"
    "               [-o FILE | -J] [-T FILE] [-p PID|CMD...]\n";

namespace {

// A raw string literal, so the quotes and layout appear exactly as written. Because USAGE_TEXT is
// printed just before it, it opens with the summary sentence rather than a usage line.
const char HELP_BODY[] = R"(Write a line for every program a watched process starts.

Scopes:
  forklog [OPTION]...              the whole system, until Ctrl-C (needs root)
  forklog [OPTION]... -p PID       PID and what it starts, until Ctrl-C
  forklog [OPTION]... [--] CMD...  run CMD; it and what it starts, until it ends

Options:
  -c       show the control group each process was in at its exec
  -d       show each process's working directory, then " % "
  -e       end each line with the process's environment
  -F       a line for each failed exec: "!" after the pid, the words, the error
  -f       flat: no indentation by generation
  -i       who ran it and from where (ids, parent, login, session, terminal,
           container) in text lines too; JSON and the journal always have it
  -j       JSON Lines: one JSON object per line
  -J       send each line to the system journal as an entry of its own
  -l       the full path of the executable instead of argv[0]
  -o FILE  write the lines to FILE (a new FILE is mode 0600); reopen on SIGHUP
  -p PID   watch PID and what it starts from now on
  -q       leave out the arguments
  -t       timing: "+" on exec lines, exit lines with status and run time
  -T FILE  when the run ends, write its timeline to FILE: an HTML page, or
           trace events when FILE ends in .json (a new FILE is mode 0600)
  -u       show the user name (or numeric id)
  -w       accepted and ignored
  -x       an exit line for every watched process

Filters (each may be given again: "or" within one, "and" between them):
  -n REGEX    only processes whose command (argv[0]'s base name, or the
              executable's with -l) matches the extended REGEX
  -N REGEX    no process whose command matches REGEX
  -U USER     only processes of USER (a name or a number)
  -g PATTERN  only processes whose control group, or its unit, matches the
              glob PATTERN (nginx.service, docker-*.scope, /user.slice/*)
  Filters choose lines; depths stay those of the whole tree.

  -h, --help  show this help
  --version   show the version and the event sources of this build

Examples:
  forklog -t -- make -j4                        trace a build, with timing
  forklog -x -o build.log -T build.html -- make  every exit, and a timeline page
  forklog -n 'curl|wget' -U deploy               who fetches what, as deploy

The manual: man forklog
)";

// Flushing and checking ferror catches a failure in any earlier fputs or printf, such as a closed
// standard output, before the exit status is chosen. It ends with 1 and the errno message on
// failure, otherwise 0.
[[noreturn]] void finish(const char *what)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        say("cannot write the %s to standard output: %s", what, strerror(errno));
        exit(1);
    }
    exit(0);
}

} // namespace

void print_help()
{
    fputs(USAGE_TEXT, stdout);
    fputs(HELP_BODY, stdout);
    // The word passed completes the message "cannot write the help to standard output".
    finish("help");
}

void print_version()
{
    // The version line comes first, then the event sources as the platform layer reports them.
    printf("forklog %s\nevent sources: %s\n", FORKLOG_VERSION, os::event_sources());
    finish("version");
}
