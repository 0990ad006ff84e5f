// The reference profiles of scripts/profile_oracle.py (numpy and scipy) for
// an image held in memory.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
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

// The oracle, started once for the test program (numpy and scipy take most
// of a second to load) and asked one profile at a time through its
// standard input and output. It ends when the program does: its input closes.
struct server {
    pid_t pid = -1;
    FILE *to = nullptr, *from = nullptr;

    bool start()
    {
        if (pid >= 0) return pid > 0;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::string python = "/usr/bin/python3",
                    script = std::string(VESK_SOURCE_DIR) + "/scripts/profile_oracle.py", serve = "--serve";
        char *argv[] = {&python[0], &script[0], &serve[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (spawned != 0) {
            pid = -1;
            close(in[1]);
            close(out[0]);
            return false;
        }
        to = fdopen(in[1], "w");
        from = fdopen(out[0], "r");
        return to && from;
    }

    // The answer's lines up to "end"; false when the oracle is gone.
    bool ask(const std::string &request, std::string *answer)
    {
        if (!start()) return false;
        // (writing to an oracle that has ended would end this program)
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            return false;
        }
        if (pid == 0 || fputs(request.c_str(), to) < 0 || fflush(to) != 0) return false;
        char line[256];
        while (fgets(line, sizeof line, from)) {
            if (strcmp(line, "end\n") == 0) return true;
            answer->append(line);
        }
        return false;
    }
};

inline server &the_server()
{
    static server s;
    return s;
}

// The oracle's values for kind ("line", "circle", "radial") and its
// geometry; empty when it cannot run or refuses (its message is reported).
// out_path receives its output.
inline std::vector<double> run(const std::string &raw, int width, int height, int interp, int sampling,
                               int linewidth, const std::string &kind, const std::vector<double> &geometry,
                               const std::string &out_path)
{
    std::string request = raw + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                          std::to_string(interp) + " " + std::to_string(sampling) + " " +
                          std::to_string(linewidth) + " " + kind;
    for (double g : geometry) {
        char text[64];
        snprintf(text, sizeof text, " %.17g", g);
        request += text;
    }
    std::string answer;
    if (raw.find_first_of(" \t\n") != std::string::npos) {
        ADD_FAILURE() << "the oracle takes no blanks in a path: " << raw;
        return {};
    }
    if (!the_server().ask(request + "\n", &answer)) return {};
    if (answer.rfind("error ", 0) == 0) {
        ADD_FAILURE() << "the oracle: " << answer;
        return {};
    }
    if (FILE *f = fopen(out_path.c_str(), "w")) {
        fputs(answer.c_str(), f);
        fclose(f);
    }
    std::vector<double> values;
    std::istringstream in(answer);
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
