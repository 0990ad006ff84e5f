// Redraw of a 16-megapixel frame (4150 x 4371) fitted to a 1000-pixel window:
// box smoothing to the shown size, conversion to pixels and the put to the X
// server, on a 24-bit TrueColor and an 8-bit PseudoColor Xvfb screen. Without
// Xvfb only the smoothing and conversion are measured.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/bench_screen.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "analysis/statistics.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/smoothing.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/image_store.h"
#include "tests/unit/xvfb_fixture.h"
#include "windows/control_window.h"
#include "windows/widgets.h"

#include <X11/Shell.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>

namespace bench_redraw {

using namespace bench;

namespace {

constexpr int WINDOW = 1000;

// The globals open_screen, set_image_state and the benchmarks set.
saved_globals keep_redraw_globals()
{
    return saved_globals(marimage.data, image_width, image_height, data_min, data_max, contrast_min, contrast_max,
                         fit_to_window, smooth_threshold, padsmooth, image_window_width, image_window_height,
                         visual_class, visual_id, direct_pixels, bytes_per_pixel, ncolors, image_xwindow, image_gc,
                         image_pixmap, pixmap_width, pixmap_height, scale_factor);
}

void set_image_state() { bench_fitted_frame(WINDOW, 50); }

// One server and window per screen depth, kept for all iterations.
struct bench_screen {
    xvfb_server server;
    bool ready = false;
    Window window = 0;
};

// The visual, colours, window and display buffers of a frame on the open
// connection.
bool fill_screen(bench_screen *s)
{
    bench_grey_ramp();
    s->window = bench_window(0, 0, WINDOW, WINDOW);
    image_xwindow = s->window;
    image_gc = XCreateGC(display, s->window, 0, nullptr);
    image_pixmap = 0;
    pixmap_width = pixmap_height = 0;
    set_image_state();
    if (alloc_zoom_buffers(FRAME_W, FRAME_H, 1) != 1) return false;
    make_image_pixmap();
    XSync(display, False);
    s->ready = true;
    return true;
}

// The same on a connection kept open from an earlier benchmark.
bool prepare_screen(bench_screen *s)
{
    std::string why;
    return choose_bench_visual(bench_visual::plain, &why) && fill_screen(s);
}

bool open_screen(bench_screen *s, int screen_depth, std::string *why)
{
    return open_bench_display(&s->server, 1200, 1100, screen_depth, why) && fill_screen(s);
}

void close_screen(bench_screen *s) { close_bench_display(&s->server); }

void put_frame()
{
    display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height, depth,
                  pixmap_width, pixmap_height);
    XSync(display, False);
}

// TrueColor after a load: smoothing of the values, conversion, put.
void BM_redraw_truecolor_load(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    bench_screen s;
    std::string why;
    if (!open_screen(&s, 24, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        scale_image_truecolor();
        put_frame();
    }
    close_screen(&s);
}
BENCHMARK(BM_redraw_truecolor_load)->Unit(benchmark::kMillisecond);

// TrueColor after a contrast change: the smoothed values are converted again and put.
void BM_redraw_truecolor_contrast(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    bench_screen s;
    std::string why;
    if (!open_screen(&s, 24, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    scale_image_truecolor();
    put_frame();
    for (auto _ : state) redraw_image();
    XSync(display, False);
    close_screen(&s);
}
BENCHMARK(BM_redraw_truecolor_contrast)->Unit(benchmark::kMillisecond);

// PseudoColor: full-size conversion, box smoothing with conversion, put.
void BM_redraw_pseudocolor(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    bench_screen s;
    std::string why;
    if (!open_screen(&s, 8, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min, contrast_max,
                  ncolors);
    put_frame();
    for (auto _ : state) {
        redraw_image();
        XSync(display, False);
    }
    close_screen(&s);
}
BENCHMARK(BM_redraw_pseudocolor)->Unit(benchmark::kMillisecond);

// From the end of the read to the frame on the screen, as after every load of
// a 4150 x 4371 frame in a 1000 x 1000 window: display buffers and backing
// pixmap for the size, statistics, automatic contrast, reduction, conversion,
// the put into the pixmap and the window's refresh, synchronised with the
// server. Without statistics from the reader (HDF5 frames) and with them
// (SMV frames, whose reader makes statistics and histogram while widening).
void frame_on_screen(benchmark::State &state, int screen_depth)
{
    saved_globals keep = keep_redraw_globals();
    saved_globals keep_load(standalone, stats_from_reader, marimage.total_pixels_x, marimage.total_pixels_y,
                            data_mean, image_shown);
    bench_screen s;
    std::string why;
    if (!open_screen(&s, screen_depth, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const bool reader_statistics = state.range(0) != 0;
    marimage.total_pixels_x = FRAME_W;
    marimage.total_pixels_y = FRAME_H;
    standalone = 0;
    float sigma = 0.0f;
    image_statistics(marimage.data, int64_t(FRAME_W) * FRAME_H, &data_min, &data_max, &data_mean, &sigma);
    {
        quiet_stderr quiet;
        for (auto _ : state) {
            if (reader_statistics) {
                state.PauseTiming();
                histogram_image(marimage.data, int64_t(FRAME_W) * FRAME_H, image_histogram);
                image_histogram[HIST_BINS - 1] = -1;
                state.ResumeTiming();
            }
            stats_from_reader = reader_statistics ? 1 : 0;
            contrast_min = contrast_max = CONTRAST_AUTO;
            alloc_zoom_buffers(FRAME_W, FRAME_H, 1);
            make_image_pixmap();
            show_loaded_image(&marimage, 0);
            XSync(display, False);
        }
    }
    state.SetLabel(std::to_string(shown_width) + "x" + std::to_string(shown_height) + " of " +
                   std::to_string(pixmap_width) + "x" + std::to_string(pixmap_height));
    close_screen(&s);
}
void BM_frame_on_screen_truecolor(benchmark::State &state) { frame_on_screen(state, 24); }
BENCHMARK(BM_frame_on_screen_truecolor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void BM_frame_on_screen_pseudocolor(benchmark::State &state) { frame_on_screen(state, 8); }
BENCHMARK(BM_frame_on_screen_pseudocolor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Without a server: smoothing to the fitted size and conversion to 32-bit pixels.
void BM_redraw_conversion_only(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    set_image_state();
    bytes_per_pixel = 4;
    direct_pixels = 1;
    ncolors = 64;
    for (int i = 0; i < ncolors; i++) colors[i].pixel = unsigned(i) * 0x040404u;
    const float scale = fitted_scale(FRAME_W, FRAME_H);
    scale_factor = scale;
    const int w = shown_side(FRAME_W, scale), h = shown_side(FRAME_H, scale);
    std::vector<int32_t> reduced(size_t(w) * h);
    std::vector<uint32_t> out(size_t(w) * h);
    for (auto _ : state) {
        z_filter3(pixel_array_frame().data(), FRAME_W, FRAME_H, reduced.data(), scale);
        data_to_pixel_scaled(reduced.data(), reinterpret_cast<unsigned char *>(out.data()), w, h, contrast_min,
                             contrast_max, ncolors);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(BM_redraw_conversion_only)->Unit(benchmark::kMillisecond);

// The Control window's controls on a frame shown fitted, on a TrueColor
// screen with a toolkit. The toolkit keeps resources of its display and
// cannot follow a connection that closes, so its benchmarks share one server
// and connection, kept to the end of the run.
struct control_bench {
    bench_screen screen;
    Display *connection = nullptr;
    Widget heat = nullptr, gray = nullptr, slider = nullptr;
};

control_bench *control_screen(std::string *why)
{
    static control_bench *c = nullptr;
    if (c) {
        display = c->connection;
        if (!prepare_screen(&c->screen)) return nullptr;
    } else {
        c = new control_bench;
        if (!open_screen(&c->screen, 24, why)) return nullptr;
        c->connection = display;
        XtToolkitInitialize();
        XtAppContext app = XtCreateApplicationContext();
        int argc = 1;
        char name[] = "vesk_bench";
        char *argv[] = {name, nullptr};
        XtDisplayInitialize(app, display, "vesk_bench", "Vesk", nullptr, 0, &argc, argv);
        Widget shell = XtVaAppCreateShell("vesk_bench", "Vesk", applicationShellWidgetClass, display, XmNvisual,
                                          visual, XmNdepth, depth, XmNcolormap, colormap, nullptr);
        c->slider = XmCreateScale(shell, const_cast<char *>("contrast_slider"), nullptr, 0);
        c->heat = XmCreateToggleButton(shell, const_cast<char *>("heat"), nullptr, 0);
        c->gray = XmCreateToggleButton(shell, const_cast<char *>("gray"), nullptr, 0);
        XtVaSetValues(c->heat, XmNuserData, XtPointer(long(SCHEME_HEAT)), nullptr);
        XtVaSetValues(c->gray, XmNuserData, XtPointer(long(SCHEME_GRAY)), nullptr);
    }
    // The levels of a TrueColor start, and the frame on the screen.
    ncolors = 1024;
    init_colors(colors, ncolors, pixels, 1.3, 1.0, SCHEME_GRAY);
    contrast_slider = c->slider;
    scale_image_truecolor();
    put_frame();
    return c;
}

void leave_control_screen()
{
    contrast_slider = nullptr;
    display = nullptr;  // the connection stays open for the next one
    image_pixmap = 0;
    image_shown = 0;
}

// One drag step of the contrast slider on TrueColor, from the callback to the
// pixels on the screen: the colour table, then the coalesced conversion and
// put of the fitted 4150 x 4371 frame.
void BM_contrast_slider_step_truecolor(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    saved_globals keep_control(contrast_slider, ramp_alpha, prev_color_alpha, color_scheme);
    std::string why = "no screen";
    if (!control_screen(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    int value = 40;
    for (auto _ : state) {
        value = value == 40 ? 60 : 40;
        XmScaleSetValue(contrast_slider, value);
        contrast_dragCb(contrast_slider, nullptr, nullptr);
        run_pending_colour_redraw();
        XSync(display, False);
    }
    state.SetLabel(std::to_string(shown_width) + "x" + std::to_string(shown_height));
    leave_control_screen();
}
BENCHMARK(BM_contrast_slider_step_truecolor)->Unit(benchmark::kMillisecond);

// A colour-scheme change on TrueColor: the new table, the overload colour, the
// conversion and put of the fitted frame.
void BM_colour_scheme_change_truecolor(benchmark::State &state)
{
    saved_globals keep = keep_redraw_globals();
    saved_globals keep_control(contrast_slider, ramp_alpha, color_scheme, overload_pixel, underload_pixel);
    std::string why = "no screen";
    control_bench *c = control_screen(&why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    bool heat = false;
    for (auto _ : state) {
        heat = !heat;
        colormap_armCb(heat ? c->heat : c->gray, nullptr, nullptr);
        XSync(display, False);
    }
    leave_control_screen();
}
BENCHMARK(BM_colour_scheme_change_truecolor)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_redraw
