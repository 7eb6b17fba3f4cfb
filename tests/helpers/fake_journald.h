// A stand-in for journald, for live runs of the journal output on a machine
// without one: in a mount namespace of its own, the journal's two sockets
// at their usual paths, which take entries (or stop taking them, as a paused
// journald does) and go away once a file appears.
#pragma once

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace live {

struct fake_journald_run {
    int status = -1;    // the program's, as a shell gives it; -1 when it could not run
    long entries = 0;   // datagrams taken
    std::string stream; // what came through the journal's streams
};

namespace journald_detail {

inline int bound(int type, const char *path)
{
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (fd == -1 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        _exit(120);
    if (type == SOCK_STREAM)
        listen(fd, 8);
    return fd;
}

// The child's part: sockets, then argv run beside them until it ends.
[[noreturn]] inline void serve(bool take_entries, const std::string &gone_when,
                               const std::vector<std::string> &argv, const std::string &report)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        _exit(121);
    mkdir("/run/systemd", 0755);
    if (mount("none", "/run/systemd", "tmpfs", 0, nullptr) != 0 ||
        mkdir("/run/systemd/journal", 0755) != 0)
        _exit(122);
    int dgram = bound(SOCK_DGRAM, "/run/systemd/journal/socket");
    int listener = bound(SOCK_STREAM, "/run/systemd/journal/stdout");
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> words;
        for (const std::string &w : argv)
            words.push_back(const_cast<char *>(w.c_str()));
        words.push_back(nullptr);
        execv(words[0], words.data());
        _exit(127);
    }
    std::vector<int> streams;
    long entries = 0;
    int status = 0;
    std::string buf(1 << 20, '\0');
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (dgram != -1 && access(gone_when.c_str(), F_OK) == 0) {
            for (int fd : streams)
                close(fd);
            streams.clear();
            close(dgram);
            close(listener);
            dgram = listener = -1;
            unlink("/run/systemd/journal/socket");
            unlink("/run/systemd/journal/stdout");
        }
        pollfd fds[2] = {{listener, POLLIN, 0}, {take_entries ? dgram : -1, POLLIN, 0}};
        poll(fds, 2, 10);
        if (fds[0].revents & POLLIN)
            streams.push_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fds[1].revents & POLLIN && recv(dgram, buf.data(), buf.size(), 0) >= 0)
            entries++;
    }
    // A paused journald reads its streams only when it runs again.
    std::ofstream out(report, std::ios::binary);
    out << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << " " << entries
        << "\n";
    for (int fd : streams)
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
            out.write(buf.data(), n);
    out.close();
    _exit(0);
}

} // namespace journald_detail

// Runs argv beside a journald that takes entries, or stops taking them when
// take_entries is false, and goes away once the file gone_when exists.
// Needs root.
inline fake_journald_run run_with_fake_journald(bool take_entries, const std::string &gone_when,
                                                const std::vector<std::string> &argv,
                                                const std::string &dir)
{
    const std::string report = dir + "/journald.report";
    pid_t pid = fork();
    if (pid == 0)
        journald_detail::serve(take_entries, gone_when, argv, report);
    int status;
    waitpid(pid, &status, 0);
    fake_journald_run run;
    std::ifstream in(report, std::ios::binary);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(in >> run.status >> run.entries))
        return run;
    in.get();
    std::stringstream rest;
    rest << in.rdbuf();
    run.stream = rest.str();
    return run;
}

} // namespace live
