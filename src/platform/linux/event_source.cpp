// Choosing the event source for a run.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/event_source.h"
#include "platform/linux/sources/source_registry.h"
#include "platform/posix/message.h"

namespace linux_layer {

using namespace posix_layer;

namespace {

struct failure {
    const source_traits *kind;
    int error;
    std::string why;
};

void tell(const failure &f, bool whole_system)
{
    if (!f.why.empty())
        message("%s could not be loaded: %s", f.kind->what, f.why.c_str());
    if (f.kind->explain)
        f.kind->explain(f.error, whole_system);
}

} // namespace

std::unique_ptr<event_source> open_event_source(bool whole_system, const procfs &proc)
{
    if (const char *chosen = getenv("FORKLOG_SOURCE"); chosen && *chosen) {
        for (size_t i = 0; i < std::size(SOURCE_LIST); i++) {
            if (strcmp(SOURCE_LIST[i].name, chosen) != 0)
                continue;
            failure f = {&SOURCE_LIST[i], 0, ""};
            std::unique_ptr<event_source> source = f.kind->open(whole_system, proc, &f.why);
            if (!source) {
                f.error = errno;
                tell(f, whole_system);
                errno = f.error;
            }
            return source;
        }
        std::string names;
        for (size_t i = 0; i < std::size(SOURCE_LIST); i++)
            names += std::string(i == 0                            ? ""
                                 : i + 1 == std::size(SOURCE_LIST) ? " or "
                                                                   : ", ") +
                     SOURCE_LIST[i].name;
        message("FORKLOG_SOURCE names no event source; set it to %s, or unset it", names.c_str());
        errno = EINVAL;
        return nullptr;
    }
    // Without the privilege a source fails with no news; any other reason
    // leaves a run that captures less, which the user must hear of, with the
    // source used instead. A source that cannot watch the whole system is
    // not tried for it.
    std::vector<failure> failures;
    for (const source_traits &kind : SOURCE_LIST) {
        if (whole_system && !kind.whole_system)
            continue;
        failure f = {&kind, 0, ""};
        if (std::unique_ptr<event_source> source = f.kind->open(whole_system, proc, &f.why)) {
            for (const failure &earlier : failures)
                if (!earlier.why.empty())
                    message("warning: %s could not be loaded: %s; using %s", earlier.kind->what,
                            earlier.why.c_str(), f.kind->used_instead);
            return source;
        }
        f.error = errno;
        failures.push_back(f);
    }
    for (const failure &f : failures)
        tell(f, whole_system);
    errno = failures.empty() ? EINVAL : failures.back().error;
    return nullptr;
}

} // namespace linux_layer
