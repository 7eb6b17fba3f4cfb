// Writing the logic's own messages.
#include "common/say.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line = "forklog: ";
    size_t at = line.size();
    line.resize(at + static_cast<size_t>(n > 0 ? n : 0) + 1);
    vsnprintf(line.data() + at, line.size() - at, format, again);
    va_end(again);
    // One write for the whole line: the standard error may be the journal's
    // stream, where each write can become an entry of its own.
    line.back() = '\n';
    fwrite(line.data(), 1, line.size(), stderr);
}
