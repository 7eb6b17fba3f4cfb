// Parsing /proc's text formats.
#include "platform/linux/proc/proc_parse.h"

#include <cstdint>
#include <vector>

namespace linux_layer {

namespace {

// The decimal number at the front of text, moving text past it; false when
// there is none.
bool take_number(std::string_view &text, unsigned long long *n, bool *negative)
{
    // Only spaces are skipped here, not tabs. A single leading '-' is noted, and digits must
    // follow it at once, so "-" alone or "- 5" fails.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    *negative = !text.empty() && text.front() == '-';
    if (*negative)
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    *n = 0;
    // Digits accumulate in base ten and stop at the first non-digit: "305 x" yields 305 and leaves
    // text at " x".
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        *n = *n * 10 + static_cast<unsigned>(text.front() - '0');
        text.remove_prefix(1);
    }
    return true;
}

} // namespace

bool parse_stat(std::string_view bytes, stat_fields *out)
{
    // The command name in parentheses may hold any byte: the fields start
    // after the last ')'. Fields from 3 on: state ppid pgrp session tty_nr
    // tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
    // priority nice num_threads itrealvalue starttime.
    size_t close = bytes.rfind(')');
    // This check guarantees a space right after the last ')' and at least one byte after that for
    // the state, so rest.front() below is in range. For "1 (a) b) S 1 ...", the ')' after b is the
    // one used.
    if (close == std::string_view::npos || bytes.size() < close + 3 || bytes[close + 1] != ' ')
        return false;
    std::string_view rest = bytes.substr(close + 2);
    out->state = rest.front();
    rest.remove_prefix(1);
    // The 19 numbers run from ppid (index 0) to starttime (index 18), so tty_nr is index 3 and
    // num_threads is 16. A line with fewer of them fails.
    unsigned long long field[19];
    for (unsigned long long &f : field) {
        bool negative;
        if (!take_number(rest, &f, &negative))
            return false;
        // A negative field such as tpgid -1 is stored as its unsigned two's complement, so a later
        // cast to int gives back -1.
        if (negative)
            f = 0 - f;
    }
    out->ppid = static_cast<int>(field[0]);
    out->tty_nr = static_cast<unsigned int>(field[3]);
    out->threads = static_cast<int>(field[16]);
    out->start_ticks = field[18];
    return true;
}

namespace {

// The number on the line of status that starts with key ("\nName:").
int status_number(std::string_view status, std::string_view key)
{
    // The key begins with a newline, so it never matches the file's first line and cannot match
    // inside another key's name.
    size_t at = status.find(key);
    if (at == std::string_view::npos)
        return -1;
    std::string_view rest = status.substr(at + key.size());
    // Status separates key and value with a tab, which take_number alone would not skip.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    unsigned long long n;
    bool negative;
    // Negative values and values above INT32_MAX give -1, the same as a missing line, so the cast
    // below never changes the number.
    if (!take_number(rest, &n, &negative) || negative || n > INT32_MAX)
        return -1;
    return static_cast<int>(n);
}

} // namespace

int parse_ns_pid(std::string_view status)
{
    size_t at = status.find("\nNSpid:");
    if (at == std::string_view::npos)
        return -1;
    // 7 is the length of the key searched for, so rest starts right after its colon and is then
    // cut at the end of that line.
    std::string_view rest = status.substr(at + 7);
    rest = rest.substr(0, rest.find('\n'));
    int last = -1;
    // Each pass skips blanks and takes one number, and the last one read wins: "\t4321\t17" gives
    // 17. An empty line gives -1. Any non-number, zero, or value above INT32_MAX fails the whole
    // line with -1.
    for (;;) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.empty())
            return last;
        unsigned long long n;
        bool negative;
        if (!take_number(rest, &n, &negative) || negative || n == 0 || n > INT32_MAX)
            return -1;
        last = static_cast<int>(n);
    }
}

std::optional<unsigned int> parse_audit_number(std::string_view file)
{
    unsigned long long n;
    bool negative;
    if (!take_number(file, &n, &negative) || negative || n >= 4294967295ull)
        return std::nullopt;
    // Only a lone trailing newline may follow the digits: "42\n" is 42, while "42 " or "42\n\n" is
    // none.
    if (!file.empty() && file != "\n")
        return std::nullopt;
    return static_cast<unsigned int>(n);
}

std::optional<std::string> terminal_of(unsigned int tty_nr)
{
    // The encoding holds the major in bits 8–19 and the minor in bits 0–7 plus 20–31. For example,
    // 34819 is 136<<8 | 3, giving "pts/3", and 1089 is 4<<8 | 65, giving "ttyS1".
    unsigned int major = (tty_nr >> 8) & 0xfff;
    unsigned int minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    // Majors 136 through 143 each hold 256 pseudo-terminals in sequence, so major 137 minor 0 is
    // "pts/256".
    if (major >= 136 && major <= 143)
        return "pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4 && minor < 64)
        return "tty" + std::to_string(minor);
    if (major == 4 && minor < 256)
        return "ttyS" + std::to_string(minor - 64);
    if (major == 5 && minor == 1)
        return std::string("console");
    return std::nullopt;
}

std::optional<std::string> parse_devname(std::string_view uevent)
{
    // DEVNAME= must begin a line: either the file's start (offset 0), or after a newline. In the
    // newline case the found position points at the '\n', so nine bytes are skipped instead of
    // eight.
    size_t at = uevent.substr(0, 8) == "DEVNAME=" ? 0 : uevent.find("\nDEVNAME=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = uevent.substr(at + (at == 0 ? 8 : 9));
    rest = rest.substr(0, rest.find('\n'));
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

int parse_tgid(std::string_view status)
{
    return status_number(status, "\nTgid:");
}

int parse_ppid(std::string_view status)
{
    return status_number(status, "\nPPid:");
}

std::optional<std::string> parse_cgroup(std::string_view file)
{
    // named keeps the first name=systemd line as a fallback, returned only when no
    // unified-hierarchy line appears anywhere.
    std::optional<std::string> named;
    while (!file.empty()) {
        size_t end = file.find('\n');
        std::string_view line = file.substr(0, end);
        file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
        // ID:CONTROLLERS:PATH; the path may hold colons of its own.
        size_t first = line.find(':');
        // Only the first two colons split the line, so a path like "/a:b" stays whole. Lines with
        // fewer than two colons are skipped.
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        std::string_view id = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        // The unified line "0::PATH" is returned as soon as it is seen, even after a systemd line.
        if (id == "0" && controllers.empty())
            return std::string(path);
        if (controllers == "name=systemd" && !named)
            named = std::string(path);
    }
    return named;
}

namespace {

// A mountinfo path: spaces, tabs, newlines and backslashes are octal escapes.
std::string unescape_mount_path(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Only a backslash followed by three octal digits, the first at most 3, is decoded; "\040"
        // becomes a space (4*8 = 32). Any other backslash is copied as it is.
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string_view> words_of_line(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        // Runs of spaces yield no empty words, so indexes count only non-empty fields.
        size_t end = line.find(' ', i);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > i)
            words.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

} // namespace

std::optional<cgroup2_mount> parse_cgroup2_mount(std::string_view mountinfo)
{
    while (!mountinfo.empty()) {
        size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::vector<std::string_view> w = words_of_line(line);
        // Fields 0 to 5 are fixed, so the search for the "-" separator starts at index 6, past any
        // optional fields.
        size_t dash = 6;
        while (dash < w.size() && w[dash] != "-")
            dash++;
        // Lines with too few fields, no separator or no type after it are skipped. The first
        // cgroup2 line wins, with root and mount point from fields 3 and 4.
        if (w.size() < 5 || dash + 1 >= w.size() || w[dash + 1] != "cgroup2")
            continue;
        return cgroup2_mount{unescape_mount_path(w[3]), unescape_mount_path(w[4])};
    }
    return std::nullopt;
}

std::optional<std::string> cgroup_path_of(const cgroup2_mount &mount, std::string_view link)
{
    std::string_view point = mount.mount_point;
    if (link.substr(0, point.size()) != point)
        return std::nullopt;
    std::string_view rest = link.substr(point.size());
    // The prefix test alone would accept "/sys/fs/cgroupx" for the point "/sys/fs/cgroup";
    // requiring a slash next refuses it.
    if (!rest.empty() && rest[0] != '/')
        return std::nullopt;
    // Root "/" becomes empty so the result never starts with "//". With point "/sys/fs/cgroup" and
    // link "/sys/fs/cgroup/a/b", root "/" gives "/a/b" and root "/x" gives "/x/a/b". A link equal
    // to the point gives "", returned as "/".
    std::string root = mount.root == "/" ? "" : mount.root;
    std::string path = root + std::string(rest);
    return path.empty() ? "/" : path;
}

int parse_pid_entry(const char *name)
{
    long long pid = 0;
    // A leading zero is refused, so "0" and names like "007" give 0, as do "." and "self".
    if (*name == '0' || *name == '\0')
        return 0;
    for (const char *p = name; *p; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        pid = pid * 10 + (*p - '0');
        // Checking after each digit stops at the first value past INT32_MAX, so a long digit
        // string cannot overflow pid.
        if (pid > INT32_MAX)
            return 0;
    }
    return static_cast<int>(pid);
}

} // namespace linux_layer
