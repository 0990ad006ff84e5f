// The Load window's movie at detector size, as the user plays it: the whole
// viewer set up on a private Xvfb (1280 x 1024, 24 bits), its movie button
// pressed, and the event loop run until the movie stops at the end of the
// series; each step loads a frame and puts it on the screen (read, statistics,
// contrast, reduction to the 600 x 600 window, conversion, the put to the X
// server). No -delay. Two series:
//
//   - 20 PILATUS 6M frames (2463 x 2527), mini-CBF files, one frame each;
//   - 10 EIGER 16M frames (4150 x 4371, uint32, bitshuffle-LZ4, one chunk per
//     frame) in one HDF5 data set, walked with +Slabs.
//
// The viewer owns the process's globals and toolkit, so every run is made in
// a child process that reports its time through a pipe. The rate is given as
// the counter frames_per_second; the time per iteration is one whole run.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "app/load_sequence.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "tests/unit/xvfb_fixture.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/PushB.h>
#include <Xm/ToggleB.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace bench_movie {

using namespace bench;

namespace {

constexpr int PILATUS_FRAMES = 20, EIGER_FRAMES = 10;

std::string pilatus_series()
{
    const std::string dir = bench_dir() + "/pilatus6m_series";
    mkdir(dir.c_str(), 0755);
    for (int i = 1; i <= PILATUS_FRAMES; i++) {
        char name[64];
        snprintf(name, sizeof name, "/lyso_1_%04d.cbf", i);
        const std::string path = dir + name;
        if (access(path.c_str(), R_OK) != 0 && !write_minicbf_frame(path, 2463, 2527, 1000u + unsigned(i)))
            return "";
    }
    return dir + "/lyso_1_0001.cbf";
}

std::string eiger_series()
{
    const std::string path = bench_dir() + "/eiger16m_series.h5";
    if (access(path.c_str(), R_OK) != 0 &&
        !run_fixture_script("make-fixtures-hdf5.py", {"--eiger16m-series", std::to_string(EIGER_FRAMES), path}))
        return "";
    return path;
}

struct movie_result {
    double seconds = 0;
    int steps = 0;   // frames shown by the movie (the title changed)
    int status = 0;  // 0 ran; 1 no server; 2 the first frame was not shown; 3 the movie did not end
};

// The child: the viewer on a private server, the movie from the first frame
// to the end of the series.
movie_result play_movie(const std::string &first, bool plus_slabs)
{
    movie_result r;
    xvfb_server server;
    std::string why;
    if (!server.start(&why, 1280, 1024, "/usr/share/fonts/X11/misc", 24)) {
        r.status = 1;
        return r;
    }
    std::vector<std::string> args = {"vesk", "-nofp", "-display", server.display_name, first};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    prescan_arguments(argc, argv.data());
    XtAppContext app = set_up_interactive(argc, argv.data());

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(120);
    while (!image_shown && clock::now() < deadline) XtAppProcessEvent(app, XtIMAll);
    if (!image_shown) {
        r.status = 2;
        return r;
    }
    if (plus_slabs) {
        increment_slabs = 1;
        XmToggleButtonSetState(allslabstoggleButton, True, False);
    }
    XSync(display, False);

    std::string last = main_window_title;
    auto count_new_title = [&] {
        if (last != main_window_title) {
            r.steps++;
            last = main_window_title;
        }
    };
    const auto start = clock::now();
    XmPushButtonCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_ACTIVATE;
    XtCallCallbacks(movie_pushButton, XmNactivateCallback, &cbs);
    count_new_title();
    while (movie_forward_running && clock::now() < deadline) {
        XtAppProcessEvent(app, XtIMAll);
        count_new_title();
    }
    XSync(display, False);
    r.seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (movie_forward_running) r.status = 3;
    return r;
}

movie_result play_movie_in_child(const std::string &first, bool plus_slabs)
{
    movie_result r;
    int fds[2];
    if (pipe(fds) != 0) {
        r.status = 1;
        return r;
    }
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        quiet_stderr quiet;
        const movie_result got = play_movie(first, plus_slabs);
        if (write(fds[1], &got, sizeof got) != ssize_t(sizeof got)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0 || read(fds[0], &r, sizeof r) != ssize_t(sizeof r)) r.status = 1;
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return r;
}

void run_movie(benchmark::State &state, const std::string &first, bool plus_slabs, int frames)
{
    if (first.empty()) {
        state.SkipWithError("the series could not be written");
        return;
    }
    if (!xvfb_available()) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    double seconds = 0;
    int steps = 0;
    for (auto _ : state) {
        const movie_result r = play_movie_in_child(first, plus_slabs);
        if (r.status != 0) {
            state.SkipWithError(r.status == 1   ? "no X server"
                                : r.status == 2 ? "the first frame was not shown"
                                                : "the movie did not end");
            return;
        }
        if (r.steps < frames - 1) {
            state.SkipWithError("the movie stopped early");
            return;
        }
        state.SetIterationTime(r.seconds);
        seconds += r.seconds;
        steps += r.steps;
    }
    state.counters["frames_per_second"] = seconds > 0 ? steps / seconds : 0;
    state.counters["ms_per_frame"] = steps > 0 ? 1000 * seconds / steps : 0;
}

void BM_movie_pilatus6m_minicbf(benchmark::State &state)
{
    run_movie(state, pilatus_series(), false, PILATUS_FRAMES);
}
BENCHMARK(BM_movie_pilatus6m_minicbf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_movie_eiger16m_bitshuffle_lz4(benchmark::State &state)
{
    run_movie(state, eiger_series(), true, EIGER_FRAMES);
}
BENCHMARK(BM_movie_eiger16m_bitshuffle_lz4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_movie
