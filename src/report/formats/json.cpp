// JSON strings and times for the JSON Lines mode.
#include "report/formats/json.h"

#include <cstdio>
#include <ctime>

#include "report/formats/utf8.h"

void print_json_string(FILE *out, const char *bytes, bool in_script)
{
    putc('"', out);
    for (const auto *p = reinterpret_cast<const unsigned char *>(bytes); *p;) {
        int n = utf8_length(p);
        if (n == 0) {
            fprintf(out, "\\udc%02x", *p++);
            continue;
        }
        unsigned code = utf8_code(p, n);
        if (code == '"' || code == '\\') {
            // A quote and a backslash are one byte each, so writing *p after the added backslash
            // copies the character whole.
            putc('\\', out);
            putc(*p++, out);
        } else if (code == '<' && in_script) {
            fputs("\\u003c", out);
            p++;
        } else if (code == '\n') {
            fputs("\\n", out);
            p++;
        } else if (code == '\t') {
            fputs("\\t", out);
            p++;
        } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || format_character(code)) {
            fprintf(out, "\\u%04x", code);
            p += n;
        } else {
            fwrite(p, 1, static_cast<size_t>(n), out);
            p += n;
        }
    }
    putc('"', out);
}

void print_json_time(FILE *out, os::timeval tv)
{
    time_t seconds = static_cast<time_t>(tv.tv_sec);
    struct tm utc;
    char text[32];
    // When the seconds cannot be broken down or formatted into the buffer, the time is written as
    // null rather than as a partial string.
    if (!gmtime_r(&seconds, &utc) || !strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc)) {
        fputs("null", out);
        return;
    }
    fprintf(out, "\"%s.%06ldZ\"", text, static_cast<long>(tv.tv_usec));
}

void print_json_key(FILE *out, const char *name)
{
    fprintf(out, ",\"%s\":", name);
}
