// The timeline as trace events, which trace viewers and build-timeline
// tools read: complete events ("ph":"X") with microsecond times.
#include <unordered_map>

#include "report/formats/json.h"
#include "report/timeline/writers.h"

namespace {

// Maps a row's end to the word written as the event's "end" argument. The final return covers a
// value outside the four named cases, which the switch does not match.
const char *end_name(image_end end)
{
    switch (end) {
    case image_end::running:
        return "running";
    case image_end::execed:
        return "execed";
    case image_end::exited:
        return "exited";
    case image_end::killed:
        return "killed";
    }
    return "running";
}

} // namespace

// Writes one JSON object. It opens with a metadata event naming the single process 1 "forklog",
// then emits one complete event per row in view.order, each preceded by track metadata when it
// opens a new track.
void write_trace_events(FILE *out, const timeline_view &view)
{
    const std::vector<timeline_row> &rows = view.rows;
    const int64_t now_us = view.now_us;
    fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n"
          "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"forklog\"}}",
          out);
    // One track per process: an image that replaced another keeps its track.
    std::vector<int> replaced(rows.size(), -1); // the image each one replaced
    // Maps each pid to the index of its latest row so far in exec order. A row counts as replacing
    // that earlier row only when the earlier image ended by exec. For example, with row 0 for pid
    // 42 ending execed and row 1 also for pid 42, replaced[1] becomes 0.
    std::unordered_map<int, int> latest;
    for (size_t i = 0; i < rows.size(); i++) {
        auto before = latest.find(rows[i].pid);
        if (before != latest.end() &&
            rows[static_cast<size_t>(before->second)].end == image_end::execed)
            replaced[i] = before->second;
        latest[rows[i].pid] = static_cast<int>(i);
    }
    std::vector<int> track_of(rows.size(), 0);
    int tracks = 0;
    // A track of 0 means none assigned yet. A row inherits its replaced image's track when that
    // one already has one; otherwise it opens the next track, numbered from 1.
    for (int i : view.order) {
        const timeline_row &r = rows[static_cast<size_t>(i)];
        int before = replaced[static_cast<size_t>(i)];
        int track = before >= 0 ? track_of[static_cast<size_t>(before)] : 0;
        if (track == 0) {
            track = ++tracks;
            fprintf(out,
                    ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{"
                    "\"name\":",
                    track);
            // The track's name is indented two spaces per depth, then the pid and command. For
            // example, depth 2, pid 42 and "make" give "    42 make".
            print_json_string(out, (std::string(static_cast<size_t>(r.depth) * 2, ' ') +
                                    std::to_string(r.pid) + " " + r.command())
                                       .c_str());
            // The sort index equals the track number, so a viewer lists tracks in the order they
            // were opened, which is view.order's depth-first order.
            fprintf(out,
                    "}},\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,"
                    "\"args\":{\"sort_index\":%d}}",
                    track, track);
        }
        track_of[static_cast<size_t>(i)] = track;
        // An image still running ends at now_us, the moment the file is written.
        int64_t end = r.end == image_end::running ? now_us : r.end_us;
        fputs(",\n{\"name\":", out);
        print_json_string(out, r.command());
        // Times are relative to the summary's start. For example, start_us 1500000, a summary
        // start of 1000000 and an end of 2000000 give ts 500000 and dur 500000.
        fprintf(out, ",\"cat\":\"exec\",\"ph\":\"X\",\"ts\":%lld,\"dur\":%lld,\"pid\":1,\"tid\":%d",
                static_cast<long long>(r.start_us - view.summary.start_us),
                static_cast<long long>(end - r.start_us), track);
        fprintf(out, ",\"args\":{\"pid\":%d,\"ppid\":%d,\"argv\":[", r.pid, r.ppid);
        const char *sep = "";
        for (const char *word : r.argv()) {
            fputs(sep, out);
            print_json_string(out, word);
            sep = ",";
        }
        putc(']', out);
        print_json_key(out, "user");
        print_json_string(out, r.user->c_str());
        print_json_key(out, "cwd");
        print_json_string(out, r.cwd->c_str());
        print_json_key(out, "end");
        print_json_string(out, end_name(r.end));
        // The status field holds the exit code for an exited image and the signal number for a
        // killed one; running and execed images carry neither.
        if (r.end == image_end::exited)
            fprintf(out, ",\"status\":%d", r.status);
        else if (r.end == image_end::killed)
            fprintf(out, ",\"signal\":%d", r.status);
        fputs("}}", out);
    }
    fputs("\n]}\n", out);
}
