// The overlays over a 4150 x 4371 frame fitted to a 1000-pixel window: ten
// resolution rings (flat, and on a detector swung by 20 degrees, whose rings
// leave the frame) and a list of 20,000 predictions, each drawn into the
// backing pixmap and synchronised with a private Xvfb (24-bit TrueColor).
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/bench_screen.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/predictions.h"
#include "tests/unit/xvfb_fixture.h"

namespace bench_overlay {

using namespace bench;

namespace {

// The side of the square window and of the backing pixmap alike, so the overlays have 1000 x 1000
// pixels to land on.
constexpr int WINDOW = 1000;
constexpr int FRAME_WIDTH = 4150, FRAME_HEIGHT = 4371;

// Stands in for the viewer's own answer to whether the image window is shown. The benchmark has a
// pixmap and no image window, so open_screen installs this as the hook and callers of the hook are
// told yes.
int shown() { return 1; }

// The pixmap has no explicit free: it belongs to the X connection, and the server releases it when
// close_screen closes that connection.
struct overlay_screen {
    xvfb_server server;
    Pixmap pixmap = 0;
};

bool open_screen(overlay_screen *s, std::string *why)
{
    if (!open_bench_display(&s->server, 1200, 1100, 24, why)) return false;
    setup_colormap();
    // The pixmap takes the depth of the chosen visual, because X refuses to draw with a GC on a
    // drawable of another depth.
    s->pixmap =
        XCreatePixmap(display, RootWindow(display, DefaultScreen(display)), WINDOW, WINDOW, unsigned(depth));
    image_drawable = s->pixmap;
    image_gc = XCreateGC(display, s->pixmap, 0, nullptr);
    image_xwindow = 0;
    use_pixmap = 0;
    pixmap_width = pixmap_height = WINDOW;
    hooks.image_window_shown = shown;
    image_width = FRAME_WIDTH;
    image_height = FRAME_HEIGHT;
    scale_factor = fitted_scale(FRAME_WIDTH, FRAME_HEIGHT);
    // Centres the reduced frame, so scale_factor must be set first. A shown side of 950 pixels
    // would give an offset of (1000 - 950) / 2 = 25.
    image_offset_x = (WINDOW - shown_side(FRAME_WIDTH, float(scale_factor))) / 2;
    image_offset_y = (WINDOW - shown_side(FRAME_HEIGHT, float(scale_factor))) / 2;
    image_shown = 1;
    crystal_distance = 200.0;
    pixel_size = 0.075;
    wavelength = 1.0;
    beam_x_px = 2075.3;
    beam_y_px = 2185.7;
    beam_center_file_enabled = 0;
    XSync(display, False);
    return true;
}

void close_screen()
{
    // image_gc and image_drawable are not among the globals the callers save, so they are cleared
    // here; otherwise they would name objects of a closed connection.
    hooks.image_window_shown = nullptr;
    if (display) XCloseDisplay(display);
    display = nullptr;
    image_gc = nullptr;
    image_drawable = 0;
    image_shown = 0;
}

// Both ring benchmarks share this set-up and differ only in the value given to two_theta, so their
// times can be compared directly.
void rings(benchmark::State &state, double swing)
{
    // Taken before the first global is changed, so the early return on a failed open also puts the
    // values back.
    saved_globals keep(image_width, image_height, scale_factor, image_offset_x, image_offset_y, image_shown,
                       crystal_distance, pixel_size, wavelength, beam_x_px, beam_y_px, two_theta, ring_count,
                       rings_given, ring_mode, rings_no_labels, image_window_width, image_window_height,
                       beam_center_file_enabled, cylinder_axis, pixmap_width, pixmap_height);
    // Set ahead of open_screen, which calls fitted_scale with the frame's size alone.
    image_window_width = image_window_height = WINDOW;
    overlay_screen s;
    std::string why;
    if (!open_screen(&s, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    two_theta = swing;
    cylinder_axis = CYLINDER_VERTICAL;
    ring_mode = RINGS_ON;
    rings_given = 1;
    rings_no_labels = 0;  // the label points are searched (no label font: none drawn)
    ring_count = 10;
    // The rings are evenly spaced in 1/d, by 0.055 per ring: ring 0 is at 10, ring 1 at 10 / 1.55
    // = 6.45 and ring 9 at 10 / 5.95 = 1.68.
    for (int i = 0; i < 10; i++) ring_resolutions[i] = 10.0 / (1.0 + 0.55 * i);  // 10 A to 1.7 A
    for (auto _ : state) {
        draw_rings();
        // Xlib only queues requests; waiting for the server here brings its drawing into the time
        // of the iteration that asked for it.
        XSync(display, False);
    }
    close_screen();
}

void BM_rings_flat(benchmark::State &state) { rings(state, 0.0); }
BENCHMARK(BM_rings_flat)->Unit(benchmark::kMillisecond);
void BM_rings_swung(benchmark::State &state) { rings(state, 20.0); }
BENCHMARK(BM_rings_swung)->Unit(benchmark::kMillisecond);

void BM_predictions_20000(benchmark::State &state)
{
    saved_globals keep(image_width, image_height, scale_factor, image_offset_x, image_offset_y, image_shown,
                       crystal_distance, pixel_size, wavelength, beam_x_px, beam_y_px, predictions_kind,
                       image_window_width, image_window_height, beam_center_file_enabled, pixmap_width,
                       pixmap_height);
    image_window_width = image_window_height = WINDOW;
    overlay_screen s;
    std::string why;
    if (!open_screen(&s, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // A plain copy that keeps the old items pointer, so the global list can be replaced for the
    // run and put back afterwards.
    prediction_list saved = predictions;
    predictions = prediction_list{};
    predictions.count = predictions.capacity = 20000;
    predictions.items = static_cast<prediction *>(calloc(20000, sizeof(prediction)));
    predictions.box_x = predictions.box_y = 7;
    predictions.spot_ellipse_a = predictions.spot_ellipse_b = 0.6f;  // circles of 3 pixels
    predictions_kind = PREDICTIONS_DENZO;
    // The fixed seed gives the same positions on every run with the same standard library, which
    // keeps timings comparable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> x(0, FRAME_WIDTH), y(0, FRAME_HEIGHT);
    // Positions are spread over the full frame's coordinates, not those of the 1000-pixel window.
    for (int i = 0; i < 20000; i++) predictions.items[i] = prediction{x(rng), y(rng), 1, 2, 3, 0, 0};
    for (auto _ : state) {
        draw_predictions_image(-1);
        XSync(display, False);
    }
    // The benchmark's own array is freed before the saved list returns; in the other order the
    // free would hit the old list's items.
    free(predictions.items);
    predictions = saved;
    close_screen();
}
BENCHMARK(BM_predictions_20000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_overlay
