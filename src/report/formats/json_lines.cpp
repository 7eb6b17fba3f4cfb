// Writing exec, re-exec and exit objects for the JSON Lines mode.
#include "report/formats/json_lines.h"

#include <cstdio>
#include <cstring>

#include "report/formats/identity_fields.h"
#include "report/formats/json.h"
#include "report/report_settings.h"

namespace {

// {"event":"NAME","time":...,"pid":N
void begin(FILE *out, const char *event, const line_record &line)
{
    // The event name is written without escaping, so callers pass only fixed literals.
    fprintf(out, "{\"event\":\"%s\",\"time\":", event);
    print_json_time(out, line.time);
    // The object stays open here; print_json_line adds the closing brace once the kind's own
    // fields are written.
    fprintf(out, ",\"pid\":%d", line.pid);
}

// A string field, or null.
void string_field(FILE *out, const char *name, const read_text &value)
{
    print_json_key(out, name);
    if (value)
        print_json_string(out, value->c_str());
    else
        fputs("null", out);
}

void environment_field(FILE *out, const line_record &line)
{
    print_json_key(out, "env");
    // A null env is kept apart from an empty list, which is written as [].
    if (!line.env) {
        fputs("null", out);
        return;
    }
    putc('[', out);
    // The separator is empty before the first entry, so the output has no leading or trailing
    // comma, e.g. ["A=1","B=2"].
    const char *sep = "";
    for (const std::string &entry : *line.env) {
        fputs(sep, out);
        print_json_string(out, entry.c_str());
        sep = ",";
    }
    putc(']', out);
}

void print_exec(FILE *out, const line_record &line)
{
    begin(out, "exec", line);
    fprintf(out, ",\"ppid\":%d,\"depth\":%d", line.ppid, line.depth);
    // The arguments as the process has them: with -l the path goes in
    // "exe", never in place of argv[0].
    print_json_key(out, "argv");
    putc('[', out);
    // argv[0] is always written, even under quiet, which drops only the words after it.
    print_json_string(out, line.argv[0].c_str());
    if (!report_settings.quiet) {
        for (size_t i = 1; i < line.argv.size(); i++) {
            putc(',', out);
            print_json_string(out, line.argv[i].c_str());
        }
    }
    putc(']', out);
    // The user name may be null while the uid is still written, because both depend only on
    // with_user.
    if (line.with_user) {
        string_field(out, "user", line.user);
        fprintf(out, ",\"uid\":%u", line.uid);
    }
    if (line.with_cgroup)
        string_field(out, "cgroup", line.cgroup);
    if (line.with_cwd)
        string_field(out, "cwd", line.cwd);
    if (line.with_exe)
        string_field(out, "exe", line.exe);
    if (line.with_env)
        environment_field(out, line);
    print_identity_json(out, line);
}

void print_unreadable(FILE *out, const line_record &line)
{
    begin(out, "exec", line);
    fprintf(out, ",\"depth\":%d", line.depth);
    char text[256];
    // snprintf cuts a longer message to 255 bytes; the text is then escaped like any other string.
    snprintf(text, sizeof text, "%s: %s", line.failed_call, strerror(line.error));
    print_json_key(out, "error");
    print_json_string(out, text);
    print_identity_json(out, line);
}

void print_execed(FILE *out, const line_record &line)
{
    begin(out, "execed", line);
    fprintf(out, ",\"depth\":%d", line.depth);
    string_field(out, "cmd", line.command);
    // %.3f gives seconds to the millisecond, e.g. a run_time of 1.23456 is written as 1.235.
    fprintf(out, ",\"time_s\":%.3f", line.run_time);
    print_identity_json(out, line);
}

void print_exit(FILE *out, const line_record &line)
{
    begin(out, "exit", line);
    fprintf(out, ",\"depth\":%d", line.depth);
    string_field(out, "cmd", line.command);
    // Exactly one of status or signal appears. A signal whose name is not known is given by
    // number, e.g. "signal":9 instead of "signal":"SIGKILL".
    if (!line.end.signaled)
        fprintf(out, ",\"status\":%d", line.end.code);
    else if (line.end.signal_name)
        string_field(out, "signal", line.end.signal_name);
    else
        fprintf(out, ",\"signal\":%d", line.end.code);
    fprintf(out, ",\"time_s\":%.3f", line.run_time);
    print_identity_json(out, line);
}

// The words as the call was given them, the file it was given, and the
// error by number, name and text.
void print_exec_failed(FILE *out, const line_record &line)
{
    begin(out, "exec_failed", line);
    fprintf(out, ",\"ppid\":%d,\"depth\":%d", line.ppid, line.depth);
    string_field(out, "path", line.exec_path);
    print_json_key(out, "argv");
    putc('[', out);
    // Under quiet only the first word is written; otherwise every word, argv[0] included, is
    // written in its original order.
    size_t words = report_settings.quiet ? 1 : line.argv.size();
    for (size_t i = 0; i < words; i++) {
        if (i > 0)
            putc(',', out);
        print_json_string(out, line.argv[i].c_str());
    }
    putc(']', out);
    fprintf(out, ",\"errno\":%d", line.error);
    // Without a known errno name the field is written as null rather than left out.
    string_field(out, "errno_name", line.error_name ? read_text(line.error_name) : read_text());
    string_field(out, "error", strerror(line.error));
}

} // namespace

void print_json_line(const print_stream &out, const line_record &line)
{
    switch (line.kind) {
    case line_kind::exec:
        print_exec(out.file, line);
        break;
    case line_kind::unreadable:
        print_unreadable(out.file, line);
        break;
    case line_kind::execed:
        print_execed(out.file, line);
        break;
    case line_kind::exit:
        print_exit(out.file, line);
        break;
    case line_kind::exec_failed:
        print_exec_failed(out.file, line);
        break;
    }
    // The switch names every kind, and each writer leaves its object open, so the closing brace
    // and newline are written here once for all of them.
    fputs("}\n", out.file);
}
