// The Magnify window on a private Xvfb: one update as the pointer moves over
// the image (zoomed pixels of a 65 x 65 region of a 16-megapixel frame, the
// put and the window's refresh, synchronised with the server), at 24 and 8
// bits; and the OpenGL surface of a 100 x 100 region compiled and drawn under
// Mesa's software renderer.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/bench_screen.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <GL/gl.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/view3d.h"
#include "imagedisplay/visuals.h"
#include "tests/unit/xvfb_fixture.h"

namespace bench_magnify {

using namespace bench;

namespace {

// The globals the benchmarks set.
saved_globals keep_magnify_globals()
{
    return saved_globals(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min,
                         contrast_max, scale_factor, image_offset_x, image_offset_y, image_shown, visual_class,
                         visual_id, direct_pixels, bytes_per_pixel, ncolors, image_xwindow, image_gc,
                         magnify_xwindow, magnify_gc, magnify_pixmap, magnify_drawable, magnify_buffer,
                         magnify_width, magnify_height, magnification, magnify_mode, use_gl, mag_region_x,
                         mag_region_y, mag_region_width, mag_region_height);
}

struct magnify_screen {
    xvfb_server server;
    Window window = 0;
    std::vector<unsigned char> buffer;
};

// A server, the visual, colours and a window of side x side as the Magnify
// window's surface; gl: the OpenGL visual and context.
bool open_magnify_screen(magnify_screen *s, int screen_depth, int side, bool gl, std::string *why)
{
    if (!open_bench_display(&s->server, 1200, 1100, screen_depth, why,
                            gl ? bench_visual::gl : bench_visual::plain))
        return false;
    bench_grey_ramp();
    s->window = bench_window(0, 0, side, side);
    magnify_xwindow = s->window;
    magnify_gc = XCreateGC(display, s->window, 0, nullptr);
    magnify_pixmap = XCreatePixmap(display, s->window, unsigned(side), unsigned(side), unsigned(depth));
    magnify_drawable = magnify_pixmap;
    XSetWindowBackgroundPixmap(display, s->window, magnify_pixmap);
    magnify_width = magnify_height = side;
    s->buffer.assign(size_t(side) * size_t(side) * size_t(bytes_per_pixel), 0);
    magnify_buffer = s->buffer.data();
    image_xwindow = 0;  // no image window: no box to draw
    XSync(display, False);
    return true;
}

void close_magnify_screen(magnify_screen *s)
{
    close_gl();
    close_bench_display(&s->server);
}

// Pointer motion with button 3 over the image: the region follows the
// pointer, the cell values are left to the timer.
void magnify_motion(benchmark::State &state, int screen_depth)
{
    saved_globals keep = keep_magnify_globals();
    magnify_screen s;
    std::string why;
    if (!open_magnify_screen(&s, screen_depth, 520, false, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The frame at full size, its display pixels converted once (as after a load).
    bench_frame();
    std::vector<unsigned char> frame(size_t(FRAME_W) * FRAME_H * size_t(bytes_per_pixel));
    marimage.pixel_image = frame.data();
    data_to_pixel(marimage.data, frame.data(), FRAME_W, FRAME_H, contrast_min, contrast_max, ncolors);
    scale_factor = 1.0;
    image_offset_x = image_offset_y = 0;
    image_shown = 1;
    magnification = 8;  // 520 / 8 = 65 cells a side
    magnify_mode = MAGNIFY_PIXELS;
    int step = 0;
    for (auto _ : state) {
        const int x = 1000 + (step % 200), y = 2000 + (step % 150);
        draw_magnify(x, y, 0, 0, 0);
        XSync(display, False);
        step++;
    }
    if (mag_region_width != 65 || mag_region_height != 65) state.SkipWithError("the region is not 65 x 65");
    marimage.pixel_image = nullptr;
    close_magnify_screen(&s);
}
void BM_magnify_motion_truecolor(benchmark::State &state) { magnify_motion(state, 24); }
void BM_magnify_motion_pseudocolor(benchmark::State &state) { magnify_motion(state, 8); }
BENCHMARK(BM_magnify_motion_truecolor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_magnify_motion_pseudocolor)->Unit(benchmark::kMillisecond);

// The OpenGL surface of a 100 x 100 region: a spot on a sloping ground,
// compiled again and drawn, finished by the renderer.
void BM_gl_surface_rebuild(benchmark::State &state)
{
    saved_globals keep = keep_magnify_globals();
    magnify_screen s;
    std::string why;
    if (!open_magnify_screen(&s, 24, 400, true, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    constexpr int N = 100;
    std::vector<int32_t> values(size_t(N) * N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            const double r2 = (x - 50.0) * (x - 50.0) + (y - 50.0) * (y - 50.0);
            values[size_t(y) * N + size_t(x)] = 100 + x + int(3000.0 * std::exp(-r2 / 40.0));
        }
    std::vector<unsigned char> frame(size_t(N) * N * size_t(bytes_per_pixel));
    marimage.data = values.data();
    marimage.pixel_image = frame.data();
    image_width = image_height = N;
    contrast_min = 0;
    contrast_max = 3000;
    data_to_pixel(values.data(), frame.data(), N, N, contrast_min, contrast_max, ncolors);
    scale_factor = 1.0;
    image_shown = 1;
    magnification = 4;
    mag_region_x = mag_region_y = 0;
    mag_region_width = mag_region_height = N;
    use_gl = 1;
    {
        quiet_stderr quiet;
        init_gl();
    }
    if (!use_gl) {
        state.SkipWithError("no GLX on the server");
        close_magnify_screen(&s);
        return;
    }
    reset_3d_orientation();
    for (auto _ : state) {
        draw_gl_surface(values.data(), N, N, 400, 400, 1);
        glFinish();
    }
    marimage.data = nullptr;
    marimage.pixel_image = nullptr;
    close_magnify_screen(&s);
}
BENCHMARK(BM_gl_surface_rebuild)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_magnify
