// Making and testing the filters of -n, -N, -U and -g.
#include "report/lines/filters.h"

#include <cerrno>
#include <cstdlib>
#include <fnmatch.h>
#include <memory>
#include <regex.h>
#include <vector>

#include "common/say.h"
#include "report/lines/process_facts.h"
#include "report/report_settings.h"

namespace {

// Owns one compiled expression and frees it when destroyed; copying is deleted because two copies
// would each call regfree on the same compiled state.
struct compiled_regex {
    explicit compiled_regex(const regex_t &made) : re(made) {}
    compiled_regex(const compiled_regex &) = delete;
    compiled_regex &operator=(const compiled_regex &) = delete;
    ~compiled_regex() { regfree(&re); }
    regex_t re;
};

using regex_list = std::vector<std::unique_ptr<compiled_regex>>;

// Filled by filters_prepare and emptied at its start; an empty names list passes every command, an
// empty not_names rejects none.
regex_list names, not_names;
std::vector<uint32_t> uids;

// Stops at the first pattern regcomp refuses and returns false; patterns already compiled stay in
// into until the next filters_prepare clears it.
bool compile(const char *option, const std::vector<const char *> &texts, regex_list &into)
{
    for (const char *text : texts) {
        // Freed only once made: regfree of an expression regcomp refused is
        // not defined.
        regex_t re;
        // REG_NOSUB because only match or no match is asked: regexec is called with no match
        // slots.
        int error = regcomp(&re, text, REG_EXTENDED | REG_NOSUB);
        if (error != 0) {
            char why[256];
            regerror(error, &re, why, sizeof why);
            say("%s %s: %s; write an extended regular expression, as grep -E takes", option, text,
                why);
            return false;
        }
        into.push_back(std::make_unique<compiled_regex>(re));
    }
    return true;
}

// A user as a name, else as a whole decimal number.
bool user_id(const char *text, uint32_t *uid)
{
    // A name is tried first, so a user whose name is all digits is taken by name, not as that
    // number.
    if (const os::passwd *pw = os::getpwnam(text)) {
        *uid = pw->pw_uid;
        return true;
    }
    char *end;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    // The first-character test rejects what strtoull would take: leading space, a sign ("-1" would
    // wrap to ULLONG_MAX) and the empty string; "4294967296" fails the range test.
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value > UINT32_MAX)
        return false;
    *uid = static_cast<uint32_t>(value);
    return true;
}

bool any_matches(const regex_list &list, const char *text)
{
    for (const auto &r : list)
        if (regexec(&r->re, text, 0, nullptr, 0) == 0)
            return true;
    return false;
}

} // namespace

// Clearing first lets a new run call this again without adding to the filters of the last one.
bool filters_prepare()
{
    names.clear();
    not_names.clear();
    uids.clear();
    if (!compile("-n", report_settings.names, names) ||
        !compile("-N", report_settings.not_names, not_names))
        return false;
    for (const char *text : report_settings.users) {
        uint32_t uid;
        if (!user_id(text, &uid)) {
            say("-U %s: no such user; name a user of this system, or give a number", text);
            return false;
        }
        uids.push_back(uid);
    }
    return true;
}

std::vector<uint32_t> users_shown()
{
    return uids;
}

bool filters_by_user()
{
    return !uids.empty();
}

bool filters_by_group()
{
    return !report_settings.groups.empty();
}

bool filters_by_name()
{
    return !names.empty() || !not_names.empty();
}

bool user_chosen(uint32_t uid)
{
    if (uids.empty())
        return true;
    for (uint32_t u : uids)
        if (u == uid)
            return true;
    return false;
}

bool group_chosen(const read_text &cgroup)
{
    if (report_settings.groups.empty())
        return true;
    // With -g given, a process whose control group could not be read passes no pattern.
    if (!cgroup)
        return false;
    // The pattern may name the whole path, its unit, or its last part.
    read_text unit = unit_of(*cgroup);
    // For "/system.slice/nginx.service" the last part is "nginx.service"; with fnmatch flags 0 a
    // '*' also matches '/', so "*nginx*" matches the whole path.
    size_t slash = cgroup->rfind('/');
    std::string last = slash == std::string::npos ? *cgroup : cgroup->substr(slash + 1);
    for (const char *pattern : report_settings.groups) {
        if (fnmatch(pattern, cgroup->c_str(), 0) == 0 || fnmatch(pattern, last.c_str(), 0) == 0 ||
            (unit && fnmatch(pattern, unit->c_str(), 0) == 0))
            return true;
    }
    return false;
}

// Tests the base name: "/usr/bin/cc" is tested as "cc". A name matching both -n and -N is
// rejected, as -N is tested last.
bool name_chosen(const std::string &command)
{
    size_t slash = command.rfind('/');
    const char *base = command.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (!names.empty() && !any_matches(names, base))
        return false;
    return !any_matches(not_names, base);
}
