// Recording the timeline's rows from the exec lines' records as the run
// goes, and putting them in order.
#include "report/timeline/timeline.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "procdb/procdb_settings.h"
#include "report/lines/process_facts.h"

namespace {

std::vector<timeline_row> rows;
std::unordered_map<int, int> latest; // pid -> its latest row
std::vector<int> latest_at_depth;    // depth -> the latest row at that depth, or -1
int highest_depth = INT_MAX;         // the least depth of a row
// The users and directories, each kept once for all the rows that show it.
std::unordered_set<std::string> names;

const std::string *shared(std::string name)
{
    return &*names.insert(std::move(name)).first;
}

// Who ran it and from where as the page's details show it: the login, the
// terminal, the container and the parent, those that are known.
std::string context_of(const process_identity &i)
{
    std::string text;
    auto add = [&text](const std::string &part) { text += (text.empty() ? "" : "   ") + part; };
    if (i.login_user || i.login_uid)
        add("login " + (i.login_user ? *i.login_user : std::to_string(*i.login_uid)));
    if (i.tty)
        add("terminal " + *i.tty);
    if (i.container_id)
        add((i.container_runtime ? *i.container_runtime : std::string("container")) + " " +
            i.container_id->substr(0, 12) +
            (i.ns_pid ? " as pid " + std::to_string(*i.ns_pid) : std::string()));
    if (i.parent_name)
        add("parent " + *i.parent_name);
    return text;
}

// One allocation of the exact size: a string grown word by word could keep
// up to twice the bytes of a long argument list.
std::string packed(const std::vector<std::string> &argv)
{
    size_t size = 0;
    for (const std::string &arg : argv)
        size += arg.size() + 1;
    std::string words;
    words.reserve(size);
    for (const std::string &arg : argv)
        words.append(arg.c_str(), arg.size() + 1);
    return words;
}

void end_row(timeline_row &row, int64_t at, image_end how, int status)
{
    row.end = how;
    row.end_us = std::max(at, row.start_us);
    row.status = status;
}

// The row of the nearest ancestor of an exec's process: its creator's latest
// image (for an orphan too), else up the parent links the depth walk followed
// past the processes that forked without an exec (a subshell, a $(...)), no
// higher than the highest rows.
int nearest_shown_ancestor(const line_record &line)
{
    size_t up = 0;
    for (int d = line.depth - 1; d >= highest_depth; d--, up++) {
        // The parent links end at the watched root, which the walk names not.
        int pid = up < line.ancestors.size() ? line.ancestors[up] : procdb_settings.root_pid;
        auto row = latest.find(pid);
        if (row != latest.end())
            return row->second;
    }
    return -1;
}

} // namespace

void timeline_exec(const line_record &line)
{
    timeline_row row;
    row.pid = line.pid;
    row.ppid = line.ppid;
    row.depth = line.depth;
    row.start_us = microseconds(line.time);
    row.words = packed(line.argv);
    if (line.command != line.argv[0])
        row.exe = line.command;
    row.user = shared(line.user ? *line.user : std::to_string(line.uid));
    row.cwd = shared(line.cwd ? *line.cwd : "");
    row.context = shared(context_of(line.identity));
    auto same = latest.find(line.pid);
    if (same != latest.end() && rows[static_cast<size_t>(same->second)].end == image_end::running) {
        // A re-exec: the image before it ends here; the new one keeps its place.
        timeline_row &before = rows[static_cast<size_t>(same->second)];
        end_row(before, row.start_us, image_end::execed, 0);
        row.parent = before.parent;
    } else {
        row.parent = nearest_shown_ancestor(line);
    }
    rows.push_back(std::move(row));
    int at = static_cast<int>(rows.size() - 1);
    latest[line.pid] = at;
    if (latest_at_depth.size() <= static_cast<size_t>(line.depth))
        latest_at_depth.resize(static_cast<size_t>(line.depth) + 1, -1);
    latest_at_depth[static_cast<size_t>(line.depth)] = at;
    highest_depth = std::min(highest_depth, line.depth);
}

void timeline_end(int pid, const process_end &end, os::timeval when)
{
    auto it = latest.find(pid);
    if (it == latest.end())
        return;
    timeline_row &row = rows[static_cast<size_t>(it->second)];
    if (row.end != image_end::running)
        return;
    int64_t at = microseconds(when.tv_sec == 0 && when.tv_usec == 0 ? time_now() : when);
    end_row(row, at, end.signaled ? image_end::killed : image_end::exited, end.code);
}

const std::vector<timeline_row> &timeline_rows()
{
    return rows;
}

std::vector<int> timeline_order()
{
    std::vector<std::vector<int>> children(rows.size());
    std::vector<int> roots;
    for (size_t i = 0; i < rows.size(); i++) {
        int parent = rows[i].parent;
        // A row's parent always came before it.
        if (parent >= 0 && static_cast<size_t>(parent) < i)
            children[static_cast<size_t>(parent)].push_back(static_cast<int>(i));
        else
            roots.push_back(static_cast<int>(i));
    }
    std::vector<int> order;
    order.reserve(rows.size());
    std::vector<int> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
        int at = stack.back();
        stack.pop_back();
        order.push_back(at);
        const std::vector<int> &below = children[static_cast<size_t>(at)];
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
    return order;
}

timeline_summary timeline_summarize(int64_t now)
{
    timeline_summary s;
    s.programs = rows.size();
    if (rows.empty())
        return s;
    s.start_us = rows[0].start_us;
    s.end_us = now;
    // Images that replaced one another in one process count once at a time.
    std::vector<std::pair<int64_t, int>> changes;
    for (size_t i = 0; i < rows.size(); i++) {
        const timeline_row &r = rows[i];
        s.start_us = std::min(s.start_us, r.start_us);
        int64_t end = r.end == image_end::running ? now : r.end_us;
        changes.push_back({r.start_us, +1});
        changes.push_back({end, -1});
        if ((r.end == image_end::exited && r.status != 0) || r.end == image_end::killed)
            s.failed.push_back(static_cast<int>(i));
    }
    // Ends before starts at one time: a re-exec is not two at once.
    std::sort(changes.begin(), changes.end());
    int running = 0;
    for (const auto &[at, change] : changes) {
        running += change;
        s.most_at_once = std::max(s.most_at_once, running);
    }
    std::vector<int> by_length(rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        by_length[i] = static_cast<int>(i);
    auto length = [&](int i) {
        const timeline_row &r = rows[static_cast<size_t>(i)];
        return (r.end == image_end::running ? now : r.end_us) - r.start_us;
    };
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](int a, int b) { return length(a) > length(b); });
    by_length.resize(std::min<size_t>(by_length.size(), 10));
    s.longest = by_length;
    return s;
}

void timeline_reset()
{
    rows.clear();
    latest.clear();
    latest_at_depth.clear();
    highest_depth = INT_MAX;
    names.clear();
}
