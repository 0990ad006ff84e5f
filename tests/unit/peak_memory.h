// The peak resident size of a command run alone, measured from outside.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace peak_memory {

// A small Python process starts the command and reports its maximum
// resident size (KiB) from wait4, 0 when it failed: started straight from
// the caller, the command's figure would include the caller's own.
inline const char *const PEAK_OF = R"(import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 else 0)
)";

// The command's (program path first) peak resident size in bytes, 0 when it
// did not end with status 0. It runs without HDF5 plugins: the reader's own
// filters.
inline double peak_resident_bytes(const std::vector<std::string> &command)
{
    std::vector<std::string> args = {"/usr/bin/python3", "-c", PEAK_OF};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"HDF5_PLUGIN_PATH="};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "HDF5_PLUGIN_PATH=", 17) != 0) env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return 0.0;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 1);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    close(fds[1]);
    std::string said;
    char buf[64];
    for (;;) {
        const ssize_t got = spawned == 0 ? read(fds[0], buf, sizeof buf) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        said.append(buf, size_t(got));
    }
    close(fds[0]);
    if (spawned != 0) return 0.0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 0.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0.0;
    return atof(said.c_str()) * 1024.0;
}

}  // namespace peak_memory
