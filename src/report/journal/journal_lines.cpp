// Building a journal entry from a line: the message as the chosen printer
// writes it, then the fields, each value with its bytes as read.
#include "report/journal/journal_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "report/formats/formats.h"
#include "report/formats/identity_fields.h"
#include "report/output/flush.h"
#include "report/output/run_output.h"
#include "report/report_settings.h"
#include "common/say.h"

namespace {

// The journal keeps at most 1024 fields in an entry, its own among them, and
// drops a larger entry whole: a list of more values than this (arguments,
// environment entries) has no field per value.
constexpr size_t JOURNAL_LIST_MAX = 400;

std::vector<std::string> fields;

void field(const char *name, const std::string &value)
{
    fields.push_back(std::string(name) + "=" + value);
}

// A list two ways. The journal keeps an entry's fields as a set, each
// distinct NAME=value once and in an order of its own, so a field per value
// serves searches (up to JOURNAL_LIST_MAX values); the list itself, in order
// and with its repeats, is one field named with _NUL, its values joined by
// NUL bytes.
// Of list, its first n values.
void list_fields(const char *name, const std::vector<std::string> &list, size_t n)
{
    if (n <= JOURNAL_LIST_MAX)
        for (size_t i = 0; i < n; i++)
            field(name, list[i]);
    std::string joined = std::string(name) + "_NUL=";
    for (size_t i = 0; i < n; i++) {
        if (i > 0)
            joined += '\0';
        joined += list[i];
    }
    fields.push_back(std::move(joined));
}

void number_field(const char *name, long long value)
{
    field(name, std::to_string(value).c_str());
}

void common_fields(const char *event, const line_record &line)
{
    field("PRIORITY", "6");
    field("SYSLOG_IDENTIFIER", "forklog");
    field("FORKLOG_EVENT", event);
    number_field("FORKLOG_PID", line.pid);
    number_field("FORKLOG_DEPTH", line.depth);
}

void exec_fields(const line_record &line)
{
    common_fields("exec", line);
    number_field("FORKLOG_PPID", line.ppid);
    number_field("FORKLOG_EXEC_TIME", microseconds(line.time));
    // As the other printers: with -q the command's first word alone.
    list_fields("FORKLOG_ARGV", line.argv, report_settings.quiet ? 1 : line.argv.size());
    if (line.with_user) {
        number_field("FORKLOG_UID", line.uid);
        if (line.user)
            field("FORKLOG_USER", *line.user);
    }
    if (line.cgroup) {
        field("FORKLOG_CGROUP", *line.cgroup);
        if (line.unit)
            field("FORKLOG_UNIT", *line.unit);
    }
    if (line.with_cwd && line.cwd)
        field("FORKLOG_CWD", *line.cwd);
    if (line.with_exe && line.exe)
        field("FORKLOG_EXE", *line.exe);
}

// After the message, as the entry has always had them.
void environment_fields(const line_record &line)
{
    if (line.kind == line_kind::exec && line.with_env && line.env)
        list_fields("FORKLOG_ENV", *line.env, line.env->size());
}

void unreadable_fields(const line_record &line)
{
    common_fields("exec", line);
    char text[256];
    snprintf(text, sizeof text, "%s: %s", line.failed_call, strerror(line.error));
    field("FORKLOG_ERROR", text);
}

void time_field(const line_record &line)
{
    char seconds[64];
    snprintf(seconds, sizeof seconds, "%.3f", line.run_time);
    field("FORKLOG_TIME_S", seconds);
}

void exit_fields(const line_record &line)
{
    common_fields("exit", line);
    field("FORKLOG_CMD", line.command);
    if (!line.end.signaled)
        number_field("FORKLOG_STATUS", line.end.code);
    else if (line.end.signal_name)
        field("FORKLOG_SIGNAL", line.end.signal_name);
    else
        number_field("FORKLOG_SIGNAL", line.end.code);
    time_field(line);
}

void exec_failed_fields(const line_record &line)
{
    common_fields("exec_failed", line);
    number_field("FORKLOG_PPID", line.ppid);
    number_field("FORKLOG_EXEC_TIME", microseconds(line.time));
    field("FORKLOG_PATH", line.exec_path);
    list_fields("FORKLOG_ARGV", line.argv, report_settings.quiet ? 1 : line.argv.size());
    number_field("FORKLOG_ERRNO", line.error);
    if (line.error_name)
        field("FORKLOG_ERRNO_NAME", line.error_name);
    field("FORKLOG_ERROR", strerror(line.error));
}

// The message: what the chosen printer writes for the line, without its
// newline.
void message_field(const line_record &line)
{
    std::string message = printed([&](const print_stream &out) {
        if (line.kind == line_kind::unreadable)
            fprintf(out.file, "%d: %s: %s", line.pid, line.failed_call, strerror(line.error));
        else
            line_format_of_run().print(out, line);
    });
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    fields.push_back("MESSAGE=" + message);
}

} // namespace

bool start_journal_output()
{
    run_output.name = "the system journal";
    int e = os::journal_open();
    if (e == ENOSYS) {
        say("this forklog was built without the system journal; build it with "
            "libsystemd's headers installed (Debian: libsystemd-dev)");
        return false;
    }
    if (e != 0) {
        say("cannot reach the system journal: %s; is systemd-journald running?", strerror(e));
        return false;
    }
    run_output.terminal = false;
    return true;
}

void journal_takes_diagnostics()
{
    if (os::stream_is_terminal(stderr))
        return;
    fflush(stderr);
    if (int e = os::journal_diagnostics())
        say("cannot send messages to the system journal: %s", strerror(e));
}

void send_journal_line(const line_record &line)
{
    if (run_output.failed)
        return;
    fields.clear();
    switch (line.kind) {
    case line_kind::exec:
        exec_fields(line);
        break;
    case line_kind::unreadable:
        unreadable_fields(line);
        break;
    case line_kind::execed:
        common_fields("execed", line);
        field("FORKLOG_CMD", line.command);
        time_field(line);
        break;
    case line_kind::exit:
        exit_fields(line);
        break;
    case line_kind::exec_failed:
        exec_failed_fields(line);
        break;
    }
    for (auto &[name, value] : identity_journal_fields(line))
        field(name, value);
    message_field(line);
    environment_fields(line);
    std::vector<os::journal_field> entry;
    entry.reserve(fields.size());
    for (const std::string &f : fields)
        entry.push_back({f.data(), f.size()});
    if (int e = os::journal_send(entry.data(), static_cast<int>(entry.size())))
        output_write_failed(e);
}
