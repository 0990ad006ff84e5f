// Pieces the benchmarks share: the folder their files live in, quiet standard
// error while readers run, fixture scripts run without a shell, the globals a
// benchmark sets put back when it ends, and a synthetic 16-megapixel
// pixel-array frame.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

// $VESK_BENCH_DIR when it is set, so that peer tools can time the same files;
// otherwise a temporary directory made once per run.
inline std::string bench_dir()
{
    static std::string dir;
    if (!dir.empty()) return dir;
    const char *env = getenv("VESK_BENCH_DIR");
    if (env && *env) {
        dir = env;
    } else {
        char tmpl[] = "/tmp/vesk_bench_XXXXXX";
        const char *p = mkdtemp(tmpl);
        dir = p ? p : "/tmp";
    }
    return dir;
}

// Messages of every read go to standard error; keep them out of the report
// while one of these lives.
struct quiet_stderr {
    int saved;
    quiet_stderr()
    {
        fflush(stderr);
        saved = dup(2);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 2);
            close(devnull);
        }
    }
    ~quiet_stderr()
    {
        fflush(stderr);
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
    }
    quiet_stderr(const quiet_stderr &) = delete;
    quiet_stderr &operator=(const quiet_stderr &) = delete;
};

// Keeps the values of the globals it is given (options, display state, the
// record's borrowed pixel pointer) and puts them back when it goes, so that
// every benchmark runs alone or after any other in the same process:
//
//   saved_globals keep(standalone, raw_int, image_width);
//   standalone = 1; ...
class saved_globals {
public:
    template <typename... T>
    explicit saved_globals(T &...globals)
    {
        (keep(globals), ...);
    }
    ~saved_globals()
    {
        for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
    }
    saved_globals(const saved_globals &) = delete;
    saved_globals &operator=(const saved_globals &) = delete;

    template <typename T>
    void keep(T &global)
    {
        restore_.push_back([&global, value = global] { global = value; });
    }
    template <typename T, size_t N>
    void keep(T (&global)[N])
    {
        restore_.push_back([&global, value = std::vector<T>(global, global + N)] {
            std::copy(value.begin(), value.end(), global);
        });
    }

private:
    std::vector<std::function<void()>> restore_;
};

// The process's current folder, put back when it goes.
struct saved_cwd {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    saved_cwd() = default;
    ~saved_cwd()
    {
        if (fd >= 0) {
            if (fchdir(fd) != 0) perror("saved_cwd");
            close(fd);
        }
    }
    saved_cwd(const saved_cwd &) = delete;
    saved_cwd &operator=(const saved_cwd &) = delete;
};

// Runs scripts/<script> with /usr/bin/python3 and the given arguments, each one
// argument of its own (no shell). True when it ran and exited with 0.
inline bool run_fixture_script(const char *script, std::vector<std::string> args)
{
    std::string src = __FILE__;
    std::string path = src.substr(0, src.rfind("/bench/")) + "/scripts/" + script;
    args.insert(args.begin(), path);
    args.insert(args.begin(), "/usr/bin/python3");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 4150 x 4371 frame, the size of a large pixel-array detector: Poisson
// background around 12, module gaps of -1 and 2000 strong 3 x 3 spots. Made
// once and shared.
constexpr int FRAME_W = 4150, FRAME_H = 4371;

inline std::vector<int32_t> &pixel_array_frame()
{
    static std::vector<int32_t> img = [] {
        std::vector<int32_t> v(size_t(FRAME_W) * FRAME_H);
        std::mt19937 rng(1);
        std::poisson_distribution<int> background(12.0);
        for (auto &p : v) p = background(rng);
        // Module gaps and some strong spots.
        for (int y = 0; y < FRAME_H; y++)
            for (int x = 195; x < FRAME_W; x += 212) v[size_t(y) * FRAME_W + x] = -1;
        for (int k = 0; k < 2000; k++) {
            int cx = 10 + int(rng() % (FRAME_W - 20)), cy = 10 + int(rng() % (FRAME_H - 20));
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) v[size_t(cy + dy) * FRAME_W + cx + dx] = 5000;
        }
        return v;
    }();
    return img;
}

}  // namespace bench
