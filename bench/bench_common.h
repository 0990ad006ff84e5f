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
    template <typename... T> explicit saved_globals(T &...globals) { (keep(globals), ...); }
    ~saved_globals()
    {
        for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
    }
    saved_globals(const saved_globals &) = delete;
    saved_globals &operator=(const saved_globals &) = delete;

    template <typename T> void keep(T &global)
    {
        restore_.push_back([&global, value = global] { global = value; });
    }
    template <typename T, size_t N> void keep(T (&global)[N])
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

// A diffraction-like frame for the CBF benchmarks: low background, some
// spots, a few saturated and masked (-1) pixels, so all three difference
// widths of the byte-offset code occur. Frames of other seeds differ.
inline std::vector<int32_t> synthetic_cbf_frame(int width, int height, unsigned seed)
{
    std::vector<int32_t> v(size_t(width) * height);
    std::mt19937 rng(seed);
    std::poisson_distribution<int> background(6);
    std::uniform_int_distribution<int> pick(0, 999);
    for (size_t i = 0; i < v.size(); i++) {
        int r = pick(rng);
        v[i] = r == 0 ? 1048500 : r < 15 ? 200 + pick(rng) * 40 : r == 999 ? -1 : background(rng);
    }
    return v;
}

// The CBF byte-offset code of the values.
inline std::vector<unsigned char> byte_offset_encode(const std::vector<int32_t> &values)
{
    std::vector<unsigned char> out;
    out.reserve(values.size() * 2);
    int32_t prev = 0;
    for (int32_t v : values) {
        int64_t d = int64_t(v) - prev;
        if (d > -128 && d < 128) {
            out.push_back(static_cast<unsigned char>(int8_t(d)));
        } else if (d > -32768 && d < 32768) {
            out.push_back(0x80);
            out.push_back(static_cast<unsigned char>(d & 0xFF));
            out.push_back(static_cast<unsigned char>((d >> 8) & 0xFF));
        } else {
            out.insert(out.end(), {0x80, 0x00, 0x80});
            for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>((uint32_t(d) >> (8 * i)) & 0xFF));
        }
        prev = v;
    }
    return out;
}

// A PILATUS-style mini-CBF file of a synthetic frame; false when it cannot be written.
inline bool write_minicbf_frame(const std::string &path, int width, int height, unsigned seed)
{
    std::vector<unsigned char> blob = byte_offset_encode(synthetic_cbf_frame(width, height, seed));
    std::string text = "###CBF: VERSION 1.5, benchmark frame\r\ndata_bench\r\n\r\n"
                       "_array_data.header_convention \"PILATUS_1.2\"\r\n_array_data.header_contents\r\n;\r\n"
                       "# Detector: PILATUS 6M, S/N 60-0000\r\n# Pixel_size 172e-6 m x 172e-6 m\r\n"
                       "# Wavelength 1.0000 A\r\n# Detector_distance 0.20000 m\r\n"
                       "# Beam_xy (1231.50, 1263.50) pixels\r\n# Count_cutoff 1048500 counts\r\n;\r\n\r\n"
                       "_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
                       "Content-Type: application/octet-stream;\r\n     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
                       "Content-Transfer-Encoding: BINARY\r\nX-Binary-Size: " +
                       std::to_string(blob.size()) +
                       "\r\nX-Binary-ID: 1\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
                       "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
                       "X-Binary-Number-of-Elements: " +
                       std::to_string(size_t(width) * height) +
                       "\r\nX-Binary-Size-Fastest-Dimension: " + std::to_string(width) +
                       "\r\nX-Binary-Size-Second-Dimension: " + std::to_string(height) +
                       "\r\nX-Binary-Size-Padding: 4095\r\n\r\n\x0c\x1a\x04\xd5";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    fwrite(text.data(), 1, text.size(), fp);
    fwrite(blob.data(), 1, blob.size(), fp);
    std::vector<char> pad(4095, 0);
    fwrite(pad.data(), 1, pad.size(), fp);
    fputs("\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n", fp);
    return fclose(fp) == 0;
}

}  // namespace bench
