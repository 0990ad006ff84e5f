// A private Xvfb screen for the benchmarks that draw: the server started with
// the pinned fonts, the display opened and its visual chosen as the program
// chooses it; the 64-level grey ramp on request.
#pragma once

#include <string>

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/visuals.h"
#include "tests/unit/xvfb_fixture.h"

namespace bench {

inline bool open_bench_display(xvfb_server *server, int width, int height, int screen_depth, std::string *why)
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
    visual_class = -1;
    visual_id = 0;
    if (getvisual(display) != 0) {
        *why = "no usable visual";
        return false;
    }
    direct_pixels = visual_class == TrueColor;
    bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
    return true;
}

// The colour ramp of 64 levels, stored in the colour map of a screen without
// direct pixels.
inline void bench_grey_ramp()
{
    ncolors = init_colormap(colormap, 64, pixels);
    init_colors(colors, ncolors, pixels, 1.3, 1.0, 1);
    if (!direct_pixels) XStoreColors(display, colormap, colors, ncolors);
}

}  // namespace bench
