// Writing the -T file once the run has ended: the rows, in the form its name
// asks for.
#include <cerrno>
#include <cstring>

#include "report/lines/process_facts.h"
#include "report/output/run_output.h"
#include "report/report_settings.h"
#include "report/timeline/timeline.h"
#include "report/timeline/writers.h"
#include "common/say.h"

void write_timeline()
{
    FILE *out = run_output.timeline;
    if (!out)
        return;
    const char *path = report_settings.timeline_path;
    size_t n = strlen(path);
    bool trace = n >= 5 && strcmp(path + n - 5, ".json") == 0;
    int64_t now = microseconds(time_now());
    timeline_view view{timeline_rows(), timeline_order(), timeline_summarize(now), now};
    if (trace)
        write_trace_events(out, view);
    else
        write_timeline_page(out, view);
    if (fflush(out) != 0 || ferror(out)) {
        say("cannot write the timeline to %s: %s", path, strerror(errno));
        run_output.failed = true;
    }
}
