// Measuring on a 4150 x 4371 frame: a line profile across the whole frame and
// a radial profile of the whole frame, each sampled and drawn in a 400 x 150
// Line window, and the rubber band following the pointer (one motion event:
// the old band erased, the new one drawn, synchronised with the server) with
// the backing pixmap on a 24-bit screen and without it on an 8-bit one.
// Needs Xvfb; skipped without it.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/bench_screen.h"

#include <cmath>
#include <string>

#include "analysis/plot_values.h"
#include "analysis/statistics.h"
#include "app/display_init.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/pointer_state.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/visuals.h"
#include "tests/unit/xvfb_fixture.h"
#include "windows/image_window.h"

namespace bench_profiles {

using namespace bench;

namespace {

constexpr int WINDOW = 1000;

struct profile_screen {
    xvfb_server server;
    Window image = 0, line = 0;
};

saved_globals keep_profile_globals()
{
    return saved_globals(marimage.data, image_width, image_height, data_min, data_max, contrast_min, contrast_max,
                         fit_to_window, smooth_threshold, padsmooth, image_window_width, image_window_height,
                         visual_class, visual_id, direct_pixels, bytes_per_pixel, ncolors, image_xwindow, image_gc,
                         image_drawable, image_pixmap, pixmap_width, pixmap_height, scale_factor, line_xwindow,
                         line_gc, line_font, line_window_width, line_window_height, lineinterp, linewidth,
                         profile_sampling, plotmode, rb_mode, no_pixmap, foreground_pixel, background_pixel,
                         image_shown, q_axis, line_start_x, line_start_y, circle_center_x, circle_center_y);
}

bool open_profile_screen(profile_screen *s, int screen_depth, std::string *why)
{
    if (!open_bench_display(&s->server, 1500, 1200, screen_depth, why)) return false;
    bench_grey_ramp();
    foreground_pixel = BlackPixel(display, DefaultScreen(display));
    background_pixel = WhitePixel(display, DefaultScreen(display));
    s->image = bench_window(0, 0, WINDOW, WINDOW, background_pixel);
    s->line = bench_window(1050, 0, 400, 150, background_pixel);
    image_xwindow = s->image;
    image_drawable = s->image;
    image_gc = make_gc(display, s->image);
    line_xwindow = s->line;
    line_gc = make_line_gc(display, s->line);
    line_font = load_font("fixed");
    line_window_width = 400;
    line_window_height = 150;
    image_pixmap = 0;
    pixmap_width = pixmap_height = 0;

    bench_fitted_frame(WINDOW, 0);
    if (alloc_zoom_buffers(FRAME_W, FRAME_H, 1) != 1) return false;
    make_image_pixmap();
    if (direct_pixels)
        scale_image_truecolor();
    else
        data_to_pixel(marimage.data, marimage.pixel_image, FRAME_W, FRAME_H, contrast_min, contrast_max, ncolors);
    display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, FRAME_W, FRAME_H, depth,
                  pixmap_width, pixmap_height);
    XSync(display, False);
    return line_font != nullptr;
}

void close_profile_screen(profile_screen *s) { close_bench_display(&s->server); }

// A line profile from corner to corner of the frame, drawn; nearest pixel
// (argument 0) or bilinear (1).
void BM_line_profile_4150x4371(benchmark::State &state)
{
    saved_globals keep = keep_profile_globals();
    profile_screen s;
    std::string why;
    if (!open_profile_screen(&s, 24, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    lineinterp = int(state.range(0));
    q_axis = 0;
    plotmode = PLOT_STEPS;
    for (auto _ : state) {
        plot_line_profile(0, 0, FRAME_W - 1, FRAME_H - 1, 1, 1, PLOT_STEPS);
        XSync(display, False);
    }
    state.counters["points"] = last_profile.count;
    close_profile_screen(&s);
}
BENCHMARK(BM_line_profile_4150x4371)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The radial profile of the whole frame: from its centre to its corners.
void BM_radial_profile_whole_frame(benchmark::State &state)
{
    saved_globals keep = keep_profile_globals();
    profile_screen s;
    std::string why;
    if (!open_profile_screen(&s, 24, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    lineinterp = int(state.range(0));
    linewidth = 1;
    plotmode = PLOT_STEPS;
    const double cx = FRAME_W / 2.0, cy = FRAME_H / 2.0, r = std::hypot(cx, cy);
    for (auto _ : state) {
        plot_radial_profile(cx, cy, r, 1, PLOT_STEPS);
        XSync(display, False);
    }
    state.counters["points"] = last_profile.count;
    close_profile_screen(&s);
}
BENCHMARK(BM_radial_profile_whole_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One button-1 motion event of a rubber band across the fitted frame: a
// line (argument 0) or a circle (1); with the backing pixmap on a 24-bit
// screen, or as points without it on an 8-bit screen.
void band_motion(benchmark::State &state, int screen_depth, bool pixmap)
{
    saved_globals keep = keep_profile_globals();
    profile_screen s;
    std::string why;
    no_pixmap = pixmap ? 0 : 1;
    if (!open_profile_screen(&s, screen_depth, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    rb_mode = state.range(0) == 0 ? RB_LINE : RB_CIRCLE_ABOUT_PRESS;
    linewidth = 1;
    line_start_x = image_offset_x + 20;
    line_start_y = image_offset_y + 20;
    circle_center_x = image_offset_x + shown_width / 2;
    circle_center_y = image_offset_y + shown_height / 2;
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.state = Button1Mask;
    int k = 0;
    for (auto _ : state) {
        // The pointer sweeps back and forth over the image.
        const int t = k++ % 400;
        ev.xmotion.x = image_offset_x + 100 + (t < 200 ? t : 400 - t) * 4;
        ev.xmotion.y = image_offset_y + shown_height - 30 - (t < 200 ? t : 400 - t);
        i_button1_motion_func(nullptr, nullptr, &ev, nullptr);
        XSync(display, False);
    }
    close_profile_screen(&s);
}

void BM_rubber_band_motion_pixmap24(benchmark::State &state) { band_motion(state, 24, true); }
void BM_rubber_band_motion_points8(benchmark::State &state) { band_motion(state, 8, false); }
BENCHMARK(BM_rubber_band_motion_pixmap24)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rubber_band_motion_points8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_profiles
