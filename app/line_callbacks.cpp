// Line-window callbacks: the exposure replots what the window shows.
#include "windows/line_window.h"

#include "analysis/plots.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/modes.h"
#include "imagedisplay/contrast.h"

#include <cstdio>

void plot_last_profile(int how)
{
    switch (rb_mode) {
    case RB_LINE:
        plot_line_profile(how, how, how, how, linewidth, profile_sampling, plotmode);
        break;
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS:
        plot_azimuthal_profile(how, how, how, profile_sampling, plotmode);
        break;
    case RB_RADIAL:
        plot_radial_profile(how, how, how, profile_sampling, plotmode);
        break;
    default:
        fprintf(stderr, "Bad rb_mode: %d\n", rb_mode);
        fflush(stderr);
        break;
    }
}

void line_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    if (line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE) {
        plot_last_profile(PLOT_REDRAW);
        return;
    }
    draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, HISTOGRAM_LAST_RANGE, -1, -1,
                   HISTOGRAM_FULL_REDRAW);
}
