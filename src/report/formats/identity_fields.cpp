// Writing identity and context: one list of the facts, three ways.
#include "report/formats/identity_fields.h"

#include "report/formats/json.h"
#include "report/formats/shquote.h"

namespace {

// A fact of an exec line, by its names in each format. Text names are short;
// text shows the fact quoted as a shell word where it comes from a process.
struct fact {
    const char *json;
    const char *journal;
    const char *text;
    // An empty value means the fact is not known: JSON writes null for it, while text and the
    // journal leave it out.
    std::optional<std::string> value;
    bool number; // a number in JSON, not a string
    // Only the text writer reads this flag: such values are written as shell-quoted words, and the
    // others are written bare.
    bool from_process;
};

std::optional<std::string> number_text(const std::optional<uint32_t> &n)
{
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

std::optional<std::string> number_text(const std::optional<int> &n)
{
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

std::vector<fact> facts_of(const line_record &line)
{
    const process_identity &i = line.identity;
    // Every line kind other than exec carries the id alone, so re-exec, exit and failed-exec lines
    // show only that one fact.
    if (line.kind != line_kind::exec)
        return {{"id", "FORKLOG_ID", "id", i.id, false, false}};
    return {
        {"id", "FORKLOG_ID", "id", i.id, false, false},
        {"parent_id", "FORKLOG_PARENT_ID", "parent_id", i.parent_id, false, false},
        {"parent_name", "FORKLOG_PARENT_NAME", "parent", i.parent_name, false, true},
        {"parent_exe", "FORKLOG_PARENT_EXE", "parent_exe", i.parent_exe, false, true},
        {"login_uid", "FORKLOG_LOGIN_UID", "login_uid", number_text(i.login_uid), true, false},
        {"login_user", "FORKLOG_LOGIN_USER", "login", i.login_user, false, true},
        {"session", "FORKLOG_SESSION", "session", number_text(i.session), true, false},
        {"tty", "FORKLOG_TTY", "tty", i.tty, false, true},
        {"container_id", "FORKLOG_CONTAINER_ID", "container", i.container_id, false, true},
        {"container_runtime", "FORKLOG_CONTAINER_RUNTIME", "runtime", i.container_runtime, false,
         false},
        {"ns_pid", "FORKLOG_NS_PID", "ns_pid", number_text(i.ns_pid), true, false},
    };
}

} // namespace

void print_identity_json(FILE *out, const line_record &line)
{
    if (!line.with_identity)
        return;
    for (const fact &f : facts_of(line)) {
        // Each key brings its own leading comma, so these fields go after members already written,
        // e.g. after "pid".
        print_json_key(out, f.json);
        if (!f.value)
            fputs("null", out);
        else if (f.number)
            fputs(f.value->c_str(), out);
        else
            print_json_string(out, f.value->c_str());
    }
}

void print_identity_text(const print_stream &out, const line_record &line)
{
    if (!line.with_identity)
        return;
    bool exec = line.kind == line_kind::exec;
    bool any = false;
    for (const fact &f : facts_of(line)) {
        if (!f.value)
            continue;
        // Nothing known, nothing written.
        fputs(any ? " " : exec ? " {" : " ", out.file);
        fprintf(out.file, "%s=", f.text);
        if (f.from_process)
            print_shquoted(out, f.value->c_str());
        else
            fputs(f.value->c_str(), out.file);
        any = true;
    }
    // Only a brace that was opened gets closed: an exec line with no known fact writes nothing at
    // all.
    if (exec && any)
        putc('}', out.file);
}

std::vector<std::pair<const char *, std::string>> identity_journal_fields(const line_record &line)
{
    std::vector<std::pair<const char *, std::string>> fields;
    if (!line.with_identity)
        return fields;
    // The reference is not const so that each value can be moved out of the temporary list instead
    // of being copied.
    for (fact &f : facts_of(line))
        if (f.value)
            fields.emplace_back(f.journal, std::move(*f.value));
    return fields;
}
