// The files written by scripts/make-fixtures-NAME.py into
// <build>/test-fixtures/NAME. Under ctest the step fixtures_NAME writes them
// before the tests that read them (VESK_FIXTURES_WRITTEN is set then), so a
// failing generator shows its own error there. A test program run by hand
// writes them itself when the folder is missing or older than its script.
#pragma once

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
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

// Runs a program to its end without a shell; true on status 0.
inline bool run_quietly(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs /usr/bin/python3 SCRIPT FOLDER without a shell; true on status 0.
inline bool run_generator(const std::string &script, const std::string &folder)
{
    return run_quietly({"/usr/bin/python3", script, folder});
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
// own frames); none, with the failure recorded, when either fails.
inline scratch_dir scratch_fixtures(const std::string &name, const std::string &script)
{
    scratch_dir dir("/tmp/vesk_" + name + "_XXXXXX");
    if (!dir) {
        ADD_FAILURE() << "no scratch folder for " << script;
        return dir;
    }
    if (!run_generator(VESK_SOURCE_DIR "/scripts/" + script, dir.path())) {
        ADD_FAILURE() << script << " failed";
        dir.remove();
    }
    return dir;
}

// Where shared_fixtures writes: VESK_SHARED_FRAMES when set (scripts/test
// points both of its builds to one folder, the frames being the same for
// both), else <build>/test-frames.
inline std::string frames_root()
{
    const char *shared = getenv("VESK_SHARED_FRAMES");
    return shared && shared[0] == '/' ? std::string(shared) : std::string(VESK_BINARY_DIR "/test-frames");
}

// Whether any Python file of scripts/ is newer than the folder: the
// generators load their siblings' writers, so a change to any of them may
// change the frames.
inline bool older_than_any_script(const struct stat &folder)
{
    DIR *d = opendir(VESK_SOURCE_DIR "/scripts");
    if (!d) return true;
    bool older = false;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".py") == 0 &&
            older_than(folder, VESK_SOURCE_DIR "/scripts/" + n)) {
            older = true;
            break;
        }
    }
    closedir(d);
    return older;
}

// The files of scripts/SCRIPT written once into frames_root()/NAME and
// shared by the test programs that only read them (the GUI suites run once
// per screen depth, each in a process of its own): written under a lock
// into a folder that gets its name only when complete, written afresh when
// older than a script. Outside test-fixtures, so that the hostile-file
// sample keeps its corpus. Empty, with the failure recorded, on failure.
inline std::string shared_fixtures(const std::string &name, const std::string &script)
{
    const std::string root = frames_root();
    const std::string folder = root + "/" + name;
    const std::string source = VESK_SOURCE_DIR "/scripts/" + script;
    mkdir(root.c_str(), 0755);
    const int lock = open((folder + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << folder;
        if (lock >= 0) close(lock);
        return "";
    }
    struct stat st {};
    const bool present = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string result = folder;
    if (!present || older_than_any_script(st)) {
        std::string tmp = root + "/." + name + ".XXXXXX";
        if (!mkdtemp(&tmp[0])) {
            ADD_FAILURE() << "no folder to write " << script << " into";
            result.clear();
        } else if (!run_generator(source, tmp)) {
            ADD_FAILURE() << script << " failed";
            run_quietly({"/bin/rm", "-rf", tmp});
            result.clear();
        } else {
            const std::string old = folder + ".old";
            if (present && rename(folder.c_str(), old.c_str()) == 0) run_quietly({"/bin/rm", "-rf", old});
            if (rename(tmp.c_str(), folder.c_str()) != 0) {
                ADD_FAILURE() << "cannot name " << folder;
                result.clear();
            }
        }
    }
    close(lock);
    return result;
}

// A folder of this process's own beside the shared ones, holding hard links
// to the files of a shared_fixtures folder: the viewer may write beside the
// frames (its beam-centre file) without touching what other processes read,
// and no frame is written again. None, with the failure recorded, on failure.
inline scratch_dir linked_scratch(const std::string &shared)
{
    if (shared.empty()) return scratch_dir(scratch_dir::none);
    scratch_dir dir(frames_root() + "/run_XXXXXX");
    if (!dir) {
        ADD_FAILURE() << "no folder of its own beside " << shared;
        return dir;
    }
    if (!run_quietly({"/bin/cp", "-al", shared + "/.", dir.path()})) {
        ADD_FAILURE() << "cannot link the files of " << shared << " into " << dir.path();
        dir.remove();
    }
    return dir;
}

}  // namespace generated
