// A check run in a forked child, for tests whose set-up fills the program's
// globals and toolkit for good: the child's text comes back through a pipe
// after "done\n", which the child writes only when the body returned.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// The child's text ("done\n" and what body returned when it ran to its end);
// *status is the child's wait status, or -1 when no child could be made.
inline std::string report_from_child(const std::function<std::string()> &body, int *status)
{
    *status = -1;
    int fds[2];
    if (pipe(fds) != 0) return "cannot make the child's pipe";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "cannot fork the child";
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string result = "done\n" + body();
        if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return report;
}
