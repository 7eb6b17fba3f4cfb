// The timeline's rows as its writers see them: every process image of the
// run, from its exec to the next exec or its end, read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class image_end {
    running, // still running when the run ended
    execed,  // replaced by its process's next exec
    exited,  // status holds the exit status
    killed,  // status holds the signal
};

struct timeline_row {
    int pid = 0;
    int ppid = 0;
    int parent = -1; // the row of its nearest ancestor that has rows, or -1
    int depth = 0;   // as its exec line is indented
    int64_t start_us = 0;
    int64_t end_us = 0; // when not running
    image_end end = image_end::running;
    int status = 0;
    // The arguments as the process has them, each followed by a NUL: the
    // run's only copy of them, which the writers quote as they write.
    std::string words;
    std::string exe;                   // with -l, the path the line shows for argv[0]
    const std::string *user = nullptr; // name or uid; shared by the rows with the same
    const std::string *cwd = nullptr;  // empty when unknown; shared likewise
    // Who ran it and from where, in a few words, where the lines show that
    // (JSON, journal, -i); empty otherwise; shared likewise.
    const std::string *context = nullptr;

    // The command word as the exec line shows it.
    const char *command() const;
    // The arguments, argv[0] first, pointing into words.
    std::vector<const char *> argv() const;
};

// Where the rows stand when the timeline is written.
struct timeline_summary {
    size_t programs = 0;
    int64_t start_us = 0;
    int64_t end_us = 0;
    int most_at_once = 0;
    std::vector<int> failed;  // rows that ended with a status other than 0 or a signal
    std::vector<int> longest; // the ten that ran longest, longest first
};

// What a writer is handed: the rows in the order of their execs, the same
// rows depth first (each under the row that created it), the summary, and
// the time at which images still running end.
struct timeline_view {
    const std::vector<timeline_row> &rows;
    std::vector<int> order;
    timeline_summary summary;
    int64_t now_us = 0;
};

// The row's words as a shell reads them back, every byte a terminal would
// act on escaped, so that the page shows what ran and nothing it could hide.
std::string timeline_line(const timeline_row &row);
