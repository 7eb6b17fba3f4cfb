// The timeline as one self-contained page: no network, no external script or
// font, readable from file://. The rows are drawn on a canvas, only those in
// view, so that a run of tens of thousands of processes opens at once.
#include <string>

#include "report/formats/json.h"
#include "report/timeline/page_text.h" // made from page.html, page.css and page.js
#include "report/timeline/writers.h"

namespace {

// A JSON string that is safe inside a script element.
void page_string(FILE *out, const std::string &bytes)
{
    print_json_string(out, bytes.c_str(), true);
}

double ms_from(int64_t us, int64_t start)
{
    return static_cast<double>(us - start) / 1000.0;
}

} // namespace

void write_timeline_page(FILE *out, const timeline_view &view)
{
    const std::vector<timeline_row> &rows = view.rows;
    const std::vector<int> &order = view.order;
    const timeline_summary &s = view.summary;
    const int64_t now_us = view.now_us;
    std::vector<int> position(rows.size());
    for (size_t at = 0; at < order.size(); at++)
        position[static_cast<size_t>(order[at])] = static_cast<int>(at);
    fputs(PAGE_HEAD, out);
    fprintf(out, "{\"end\":%.3f,\"summary\":{\"programs\":%zu,\"most\":%d,\"failed\":[",
            ms_from(s.end_us, s.start_us), s.programs, s.most_at_once);
    for (size_t i = 0; i < s.failed.size(); i++)
        fprintf(out, "%s%d", i ? "," : "", position[static_cast<size_t>(s.failed[i])]);
    fputs("],\"longest\":[", out);
    for (size_t i = 0; i < s.longest.size(); i++)
        fprintf(out, "%s%d", i ? "," : "", position[static_cast<size_t>(s.longest[i])]);
    fputs("]},\"rows\":[", out);
    for (size_t at = 0; at < order.size(); at++) {
        int i = order[at];
        const timeline_row &r = rows[static_cast<size_t>(i)];
        int64_t end = r.end == image_end::running ? now_us : r.end_us;
        fprintf(out, "%s\n[%d,%.3f,%.3f,%d,%d,%d,", at ? "," : "", r.depth,
                ms_from(r.start_us, s.start_us), ms_from(end, s.start_us), static_cast<int>(r.end),
                r.status, r.pid);
        page_string(out, timeline_line(r));
        putc(',', out);
        page_string(out, *r.user);
        putc(',', out);
        page_string(out, r.cwd->empty() ? "?" : *r.cwd);
        putc(',', out);
        page_string(out, r.context ? *r.context : "");
        putc(']', out);
    }
    fputs("]}", out);
    fputs(PAGE_TAIL, out);
}
