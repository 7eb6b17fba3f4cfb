// Writing exec, re-exec and exit lines as text.
#include "report/formats/text_lines.h"

#include <cstdio>
#include <cstring>

#include "report/formats/identity_fields.h"
#include "report/formats/indent.h"
#include "report/report_settings.h"
#include "report/formats/shquote.h"

namespace {

void print_user(FILE *out, const line_record &line)
{
    // The user name is written as it is, without quoting; when it is not known, the numeric uid
    // takes its place, e.g. " <1000>".
    if (line.user)
        fprintf(out, " <%s>", line.user->c_str());
    else
        fprintf(out, " <%d>", static_cast<int>(line.uid));
}

void print_cgroup(const print_stream &out, const line_record &line)
{
    // A missing cgroup is written as " [?]", so the brackets are always present when the field is
    // on.
    fputs(" [", out.file);
    if (line.cgroup)
        print_shquoted(out, line.cgroup->c_str());
    else
        fputs("?", out.file);
    putc(']', out.file);
}

void print_cwd(const print_stream &out, const line_record &line)
{
    if (line.cwd)
        print_shquoted(out, line.cwd->c_str());
    else
        fputs("?", out.file);
    // The %% in the format writes a single %, so the directory and the command come out as "/tmp %
    // ls".
    fprintf(out.file, " %% ");
}

void print_env(const print_stream &out, const line_record &line)
{
    if (!line.env) {
        // " -" stands for a missing environment; an empty one writes nothing at all.
        fputs(" -", out.file);
        return;
    }
    for (const std::string &entry : *line.env) {
        putc(' ', out.file);
        size_t eq = entry.find('=');
        // An entry that has no "=" is written as one quoted word.
        if (eq == std::string::npos) {
            print_shquoted(out, entry.c_str());
            continue;
        }
        // Splitting at the first "=" keeps the "=" itself bare, so the entry stays readable as an
        // assignment: "A=b c" is written as A='b c'.
        print_shquoted(out, entry.substr(0, eq).c_str());
        putc('=', out.file);
        print_shquoted_value(out, entry.c_str() + eq + 1);
    }
}

void print_exec(const print_stream &out, const line_record &line)
{
    FILE *file = out.file;
    print_indent(file, line.depth);
    fprintf(file, "%d", line.pid);
    // In timing mode a "+" follows the pid directly, e.g. "4711+".
    if (report_settings.timing)
        putc('+', file);
    if (report_settings.show_identity)
        print_identity_text(out, line);
    if (line.with_user)
        print_user(file, line);
    if (line.with_cgroup)
        print_cgroup(out, line);
    // This space always comes before the cwd or the command, so it also separates the command from
    // a user or cgroup field that comes before it.
    putc(' ', file);
    if (line.with_cwd)
        print_cwd(out, line);
    // The stored command takes argv[0]'s place at the head of the line, and the loop below starts
    // at word 1; under quiet the command is the only word.
    print_shquoted_command(out, line.command.c_str());
    if (!report_settings.quiet) {
        for (size_t i = 1; i < line.argv.size(); i++) {
            putc(' ', file);
            print_shquoted(out, line.argv[i].c_str());
        }
    }
    if (line.with_env)
        print_env(out, line);
    putc('\n', file);
}

void print_execed(const print_stream &out, const line_record &line)
{
    print_indent(out.file, line.depth);
    fprintf(out.file, "%d- ", line.pid);
    // The stored name goes out as stored, but never raw onto a terminal.
    if (out.terminal)
        print_shquoted(out, line.command.c_str());
    else
        fputs(line.command.c_str(), out.file);
    // For example, a run_time of 2.5 gives " execed time=2.500s".
    fprintf(out.file, " execed time=%.3fs", line.run_time);
    if (report_settings.show_identity)
        print_identity_text(out, line);
    putc('\n', out.file);
}

void print_ending(FILE *out, const process_end &end)
{
    // A normal exit shows its status, e.g. " exited status=1"; a signal shows its name when one is
    // known and otherwise its number.
    if (!end.signaled)
        fprintf(out, " exited status=%d", end.code);
    else if (end.signal_name)
        fprintf(out, " exited signal=%s", end.signal_name);
    else
        fprintf(out, " exited signal=%d", end.code);
}

void print_exit(const print_stream &out, const line_record &line)
{
    print_indent(out.file, line.depth);
    fprintf(out.file, "%d- ", line.pid);
    print_shquoted(out, line.command.c_str());
    print_ending(out.file, line.end);
    fprintf(out.file, " time=%.3fs", line.run_time);
    if (report_settings.show_identity)
        print_identity_text(out, line);
    putc('\n', out.file);
}

// As an exec line is, a "!" where the timing mode puts "+", and the error
// last: "  4711! nosuchcmd: No such file or directory".
void print_exec_failed(const print_stream &out, const line_record &line)
{
    print_indent(out.file, line.depth);
    fprintf(out.file, "%d! ", line.pid);
    // As on the exec line, the command comes first and argv[0] is skipped; the path and the errno
    // name do not appear in the text form.
    print_shquoted_command(out, line.command.c_str());
    if (!report_settings.quiet) {
        for (size_t i = 1; i < line.argv.size(); i++) {
            putc(' ', out.file);
            print_shquoted(out, line.argv[i].c_str());
        }
    }
    // The error text closes the line and carries its own newline, e.g. ": No such file or
    // directory".
    fprintf(out.file, ": %s\n", strerror(line.error));
}

} // namespace

void print_text_line(const print_stream &out, const line_record &line)
{
    switch (line.kind) {
    case line_kind::exec:
        print_exec(out, line);
        break;
    case line_kind::unreadable:
        // The line it would have started still ends.
        putc('\n', out.file);
        break;
    case line_kind::execed:
        print_execed(out, line);
        break;
    case line_kind::exit:
        print_exit(out, line);
        break;
    case line_kind::exec_failed:
        print_exec_failed(out, line);
        break;
    }
}
