// Gathering the line of a failed exec call at the failure, and holding it
// until the process has shown whether it found the program after all.
#include "report/lines/failed_exec.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "procdb/depth.h"
#include "report/lines/filters.h"
#include "report/lines/line_record.h"
#include "report/lines/process_facts.h"
#include "report/output/line_output.h"

namespace {

// Per process, its latest failure not yet written.
std::unordered_map<int, line_record> pending;

void write_pending(int pid)
{
    auto it = pending.find(pid);
    if (it == pending.end())
        return;
    line_record line = std::move(it->second);
    pending.erase(it);
    write_line(line);
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether an exec of ran carried out the words that failed: the same words,
// or a script found by that name run by its interpreter, which gets the
// script's path in place of its first word, after words of its own.
bool carried_out(const std::vector<std::string> &failed, const std::vector<std::string> &ran)
{
    if (ran == failed)
        return true;
    if (ran.size() <= failed.size())
        return false;
    size_t at = ran.size() - failed.size();
    return base_name(ran[at]) == base_name(failed[0]) &&
           std::equal(failed.begin() + 1, failed.end(), ran.begin() + at + 1);
}

} // namespace

void note_failed_exec(int pid)
{
    os::exec_failure failure;
    if (os::exec_failure_of(pid, &failure) == -1)
        return; // the layer no longer has it: nothing to tell
    std::vector<std::string> words = copied(failure.argv).value_or(std::vector<std::string>{});
    if (words.empty())
        words.emplace_back();
    auto it = pending.find(pid);
    if (it != pending.end() && it->second.argv != words)
        write_pending(pid);
    line_record line;
    line.kind = line_kind::exec_failed;
    line.pid = pid;
    process_place place;
    line.depth = process_depth(pid, &place);
    if (line.depth < 0)
        return;
    // The filters choose a failed exec as they would choose the exec.
    if (!user_chosen(place.record.ki_uid) ||
        (filters_by_group() && !group_chosen(control_group(pid))) || !name_chosen(words[0]))
        return;
    line.ppid = place.record.ki_ppid;
    line.time = failure.when;
    line.argv = std::move(words);
    line.command = line.argv[0];
    line.exec_path = failure.path;
    line.error = failure.error;
    line.error_name = os::errno_name(failure.error);
    // The same words tried again (the next PATH directory): the latest
    // try's path and error stand for the search.
    pending[pid] = std::move(line);
}

bool failed_exec_pending(int pid)
{
    return pending.count(pid) != 0;
}

void failed_exec_then_exec(int pid, const std::vector<std::string> *argv)
{
    auto it = pending.find(pid);
    if (it == pending.end())
        return;
    if (argv && carried_out(it->second.argv, *argv))
        pending.erase(it);
    else
        write_pending(pid);
}

void failed_exec_then_end(int pid)
{
    write_pending(pid);
}

void failed_execs_reset()
{
    pending.clear();
}

void write_pending_failed_execs()
{
    std::vector<line_record> lines;
    for (auto &[pid, line] : pending)
        lines.push_back(std::move(line));
    pending.clear();
    std::stable_sort(lines.begin(), lines.end(), [](const line_record &a, const line_record &b) {
        return microseconds(a.time) < microseconds(b.time);
    });
    for (const line_record &line : lines)
        write_line(line);
}
