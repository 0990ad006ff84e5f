// Remote control as a client sees it: the built viewer runs on a private Xvfb
// (24-bit TrueColor) with -socket, and a TCP client times
//  - BM_socket_simple_commands: 1,000 "stride" commands from the first byte
//    sent until the viewer has run them all (a bad-input marker behind them
//    shows on standard error); items per second is commands per second;
//  - BM_socket_load_6M_cbf: "load_image" of a 2463 x 2527 CBF until its
//    pixels are on the screen (a window pixel that the flat frame shown before
//    it had in another colour turns to the frame's colour).
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "bench/remote_viewer.h"

#include <string>

#include "tests/unit/flat_smv.h"

namespace bench_socket {

using namespace bench;

namespace {

// The CBF and the flat frame that the load is timed between.
bool write_socket_frames(std::string *why)
{
    const std::string dir = bench_dir();
    if (!run_fixture_script("make-gui-frames.py", {dir, "pilatus6m.cbf"}))
        return *why = "make-gui-frames.py (numpy, h5py, fabio) could not write the CBF", false;
    if (!write_flat_smv(dir + "/flat.img", 64)) return *why = "cannot write the flat frame", false;
    return true;
}

void BM_socket_simple_commands(benchmark::State &state)
{
    remote_viewer v;
    std::string why;
    if (!write_socket_frames(&why) || !v.start(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::string commands;
    for (int i = 0; i < 1000; i++) commands += "stride " + std::to_string(i % 7 + 1) + "\n";
    for (auto _ : state) {
        const std::string mark = v.marker();
        v.send(commands + mark + "\n");
        if (!eventually([&] { return v.ran(mark); })) {
            state.SkipWithError("the commands never ran");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_socket_simple_commands)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_socket_load_6M_cbf(benchmark::State &state)
{
    remote_viewer v;
    std::string why;
    if (!write_socket_frames(&why) || !v.start(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The frame's colour at a window point where the flat frame shows another.
    Window frame_window = 0, flat_window = 0;
    auto load = [&](const char *name, Window *w) {
        v.send(std::string("load_image ") + name + "\n");
        const std::string title = std::string("Vesk - ") + name;
        return eventually([&] { return (*w = v.window_titled(title)) != 0; });
    };
    if (!load("pilatus6m.cbf", &frame_window)) {
        state.SkipWithError("the CBF never showed");
        return;
    }
    int width = 0, height = 0;
    const std::string settle = v.marker();
    v.send(settle + "\n");
    eventually([&] { return v.ran(settle); });
    XSync(v.display(), False);
    v.window_size(frame_window, &width, &height);
    // Inside the frame's bright marker (1/12 to 3/12 of each side).
    const int x = width / 6, y = height / 6;
    const unsigned long frame_colour = v.pixel_at(frame_window, x, y);
    if (!load("flat.img", &flat_window) ||
        !eventually([&] { return v.pixel_at(flat_window, x, y) != frame_colour; })) {
        state.SkipWithError("the flat frame never showed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        v.send("load_image flat.img\n");
        if (!eventually([&] { return v.pixel_at(flat_window, x, y) != frame_colour; })) {
            state.SkipWithError("the flat frame never showed");
            return;
        }
        state.ResumeTiming();
        v.send("load_image pilatus6m.cbf\n");
        if (!eventually([&] { return v.pixel_at(flat_window, x, y) == frame_colour; })) {
            state.SkipWithError("the CBF never showed");
            return;
        }
    }
}
BENCHMARK(BM_socket_load_6M_cbf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bench_socket
