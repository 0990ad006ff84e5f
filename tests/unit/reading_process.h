// The reading process as a test sees it from outside: the helper that this
// test program started (the viewer's program file in its reading-helper
// role) and the worker it keeps waiting for the next job, found in /proc by
// what the worker says of itself (its name), never guessed from timing.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/child_read.h"
#include "timeout_factor.h"

namespace reading_process {

// The text of a /proc file, empty when the process ended meanwhile (a read
// from a file of a process that is gone fails with ESRCH, which the stream
// library reports by throwing).
inline std::string proc_text(const std::string &path)
{
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fd);
    return n < 0 ? std::string() : out;
}

// The living processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        const pid_t pid = pid_t(atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = proc_text("/proc/" + std::string(e->d_name) + "/stat");
        // pid (name) state ppid ...: the name may hold blanks, not the last ")".
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// True when the worker says it waits for a request and owes no answer (by
// its name): killed or stopped from then on, it costs no read, and it holds
// the descriptors it keeps between jobs (not one starting or ending).
inline bool says_it_waits(pid_t worker)
{
    return proc_text("/proc/" + std::to_string(worker) + "/comm") ==
           std::string(READING_WORKER_WAITING_NAME) + "\n";
}

// The worker waiting for the next job (other than not_this) and its helper;
// 0 when none came within 20 s (scaled).
inline pid_t waiting_worker(pid_t *helper_out = nullptr, pid_t not_this = 0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(20 * timeout_factor());
    while (std::chrono::steady_clock::now() < end) {
        for (pid_t helper : children_of(getpid())) {
            const std::string cmd = proc_text("/proc/" + std::to_string(helper) + "/cmdline");
            if (cmd.find("--vesk-read-helper") == std::string::npos) continue;
            const std::vector<pid_t> workers = children_of(helper);
            if (workers.size() == 1 && workers[0] != not_this && says_it_waits(workers[0])) {
                if (helper_out) *helper_out = helper;
                return workers[0];
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace reading_process
