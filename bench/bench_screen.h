// A private Xvfb screen for the benchmarks that draw: the server started with
// the pinned fonts, the display opened and its visual chosen as the program
// chooses it (the plain or the OpenGL one), the 64-level grey ramp, mapped
// windows in its colour map, and the test frame as the shown image.
#pragma once

#include <optional>
#include <string>

#include "bench/bench_common.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/visuals.h"
#include "tests/unit/xvfb_fixture.h"

namespace bench {

enum class bench_visual { plain, gl };

// The visual, chosen on the open connection, and the pixel layout it implies.
inline bool choose_bench_visual(bench_visual kind, std::string *why)
{
    visual_class = -1;
    visual_id = 0;
    if (kind == bench_visual::gl) {
        quiet_stderr quiet;  // the visual's name
        getvisual_gl(display);
    } else if (getvisual(display) != 0) {
        *why = "no usable visual";
        return false;
    }
    direct_pixels = visual_class == TrueColor;
    bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
    return true;
}

inline bool open_bench_display(xvfb_server *server, int width, int height, int screen_depth, std::string *why,
                               bench_visual kind = bench_visual::plain)
{
    if (!xvfb_available()) {
        *why = "Xvfb is not installed";
        return false;
    }
    if (!server->start(why, width, height, "/usr/share/fonts/X11/misc", screen_depth)) return false;
    display = XOpenDisplay(server->display_name.c_str());
    if (!display) {
        *why = "cannot open " + server->display_name;
        return false;
    }
    return choose_bench_visual(kind, why);
}

// The connection closed and the server stopped; the image's server-side
// state forgotten with them.
inline void close_bench_display(xvfb_server *server)
{
    if (display) XCloseDisplay(display);
    display = nullptr;
    image_pixmap = 0;
    image_shown = 0;
    server->stop();
}

// The colour ramp of 64 levels, stored in the colour map of a screen without
// direct pixels.
inline void bench_grey_ramp()
{
    ncolors = init_colormap(colormap, 64, pixels);
    init_colors(colors, ncolors, pixels, 1.3, 1.0, 1);
    if (!direct_pixels) XStoreColors(display, colormap, colors, ncolors);
}

// A mapped top-level window in the chosen visual and colour map; filled with
// background when one is given.
inline Window bench_window(int x, int y, int width, int height,
                           std::optional<unsigned long> background = std::nullopt)
{
    XSetWindowAttributes attr;
    attr.colormap = colormap;
    attr.border_pixel = 0;
    unsigned long mask = CWColormap | CWBorderPixel;
    if (background) {
        attr.background_pixel = *background;
        mask |= CWBackPixel;
    }
    const Window w = XCreateWindow(display, RootWindow(display, DefaultScreen(display)), x, y, unsigned(width),
                                   unsigned(height), 0, depth, InputOutput, visual, mask, &attr);
    XMapWindow(display, w);
    return w;
}

// The test frame as the image, with the contrast of a start.
inline void bench_frame()
{
    marimage.data = pixel_array_frame().data();
    image_width = FRAME_W;
    image_height = FRAME_H;
    contrast_min = 0;
    contrast_max = 40;
}

// The test frame fitted to a square window of side pixels, with the Control
// window's smoothing threshold.
inline void bench_fitted_frame(int side, int smoothing)
{
    bench_frame();
    data_min = -1;
    data_max = 5000;
    fit_to_window = 1;
    smooth_threshold = smoothing;
    padsmooth = 0;
    image_window_width = image_window_height = side;
}

}  // namespace bench
