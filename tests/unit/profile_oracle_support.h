// The reference profiles of scripts/profile_oracle.py (numpy and scipy) for
// an image held in memory.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace profile_oracle {

inline bool available() { return access("/usr/bin/python3", X_OK) == 0; }

// Writes the pixels as the oracle reads them (little-endian int32, x fastest).
inline bool write_raw(const std::string &path, const int32_t *pixels, size_t count)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(pixels, sizeof(int32_t), count, f) == count;
    return fclose(f) == 0 && ok;
}

// The oracle's values for kind ("line", "circle", "radial") and its
// geometry; empty when it cannot run. out_path receives its output.
inline std::vector<double> run(const std::string &raw, int width, int height, int interp, int sampling,
                               int linewidth, const std::string &kind, const std::vector<double> &geometry,
                               const std::string &out_path)
{
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/scripts/profile_oracle.py",
                                     raw, std::to_string(width), std::to_string(height), std::to_string(interp),
                                     std::to_string(sampling), std::to_string(linewidth), kind};
    for (double g : geometry) {
        char text[64];
        snprintf(text, sizeof text, "%.17g", g);
        args.push_back(text);
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<double> values;
    std::ifstream in(out_path);
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

// Compares a sampled profile with the oracle's, value by value.
inline void expect_matches(const float *got, int count, const std::vector<double> &want, double tolerance,
                           const std::string &what)
{
    ASSERT_EQ(size_t(count), want.size()) << what;
    int wrong = 0;
    for (int i = 0; i < count && wrong < 5; i++) {
        const double tol = tolerance * (1.0 + std::abs(want[size_t(i)]));
        if (std::abs(got[i] - want[size_t(i)]) > tol) {
            ADD_FAILURE() << what << ": point " << i << " is " << got[i] << ", the oracle has " << want[size_t(i)];
            wrong++;
        }
    }
}

}  // namespace profile_oracle
