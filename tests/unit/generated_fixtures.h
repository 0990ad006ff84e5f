// The files written by scripts/make-fixtures-NAME.py into
// <build>/test-fixtures/NAME. Under ctest the step fixtures_NAME writes them
// before the tests that read them (VESK_FIXTURES_WRITTEN is set then), so a
// failing generator shows its own error there. A test program run by hand
// writes them itself when the folder is missing or older than its script.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace generated {

inline bool older_than(const struct stat &folder, const std::string &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && st.st_mtime > folder.st_mtime;
}

// Runs /usr/bin/python3 SCRIPT FOLDER without a shell; true on status 0.
inline bool run_generator(const std::string &script, const std::string &folder)
{
    std::string python = "/usr/bin/python3", s = script, f = folder;
    char *argv[] = {&python[0], &s[0], &f[0], nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string fixtures(const std::string &set)
{
    const std::string root = VESK_BINARY_DIR "/test-fixtures";
    const std::string folder = root + "/" + set;
    const std::string script = VESK_SOURCE_DIR "/scripts/make-fixtures-" + set + ".py";
    struct stat st {};
    const bool present = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (getenv("VESK_FIXTURES_WRITTEN")) {
        if (!present) ADD_FAILURE() << folder << " is missing: the step fixtures_" << set << " did not write it";
        return folder;
    }
    if (present && !older_than(st, script) && !older_than(st, VESK_SOURCE_DIR "/scripts/fixture_setup.py"))
        return folder;
    mkdir(root.c_str(), 0755);
    // Test programs may run side by side: one writes, the others wait.
    const int lock = open((folder + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    struct stat again {};
    const bool written = stat(folder.c_str(), &again) == 0 && again.st_mtime > st.st_mtime;
    if (!written && !run_generator(script, folder)) ADD_FAILURE() << script << " failed";
    if (lock >= 0) close(lock);
    return folder;
}

// A fresh folder /tmp/vesk_NAME_XXXXXX written by scripts/SCRIPT (one suite's
// own frames); empty, with the failure recorded, when either fails.
inline std::string scratch_fixtures(const std::string &name, const std::string &script)
{
    std::string dir = "/tmp/vesk_" + name + "_XXXXXX";
    if (!mkdtemp(&dir[0])) {
        ADD_FAILURE() << "no scratch folder for " << script;
        return "";
    }
    if (!run_generator(VESK_SOURCE_DIR "/scripts/" + script, dir)) {
        ADD_FAILURE() << script << " failed";
        return "";
    }
    return dir;
}

// Removes a folder scratch_fixtures made, without a shell.
inline void remove_scratch(const std::string &folder)
{
    if (folder.rfind("/tmp/vesk_", 0) != 0) return;
    std::string rm = "/bin/rm", r = "-rf", f = folder;
    char *argv[] = {&rm[0], &r[0], &f[0], nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
}

}  // namespace generated
