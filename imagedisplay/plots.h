// The Line window's plots: line, circle (azimuthal) and radial profiles and the
// histogram, with their axes, drawn into line_xwindow with line_gc and
// line_font (common/display_state.h); and the colour scale's value labels.
// Position arguments PLOT_RECOMPUTE recompute and PLOT_REDRAW redraw the last
// profile; PLOT_FIX_SCALE fixes the vertical scale of a finished drag
// (common/modes.h); y_mode is a plot_style, or PLOT_READOUT with a window point
// as the first two arguments. The numbers plotted come from
// analysis/plot_values.h.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>

// The Line window's axes, shared by the histogram plot and the Line window's
// pointer and key handlers.
struct plot_axes {
    float x_scale = 1.0f;   // window pixels per histogram bin (draw_histogram)
    int cursor_active = 0;  // the cursor is shown (the handlers)
    int cursor_bin = 0;     // the bin under the cursor, from the first bin plotted (the handlers)
    int redraw_from = 0;    // bins of a partial redraw around the cursor; 0, 0: none (the keys)
    int redraw_to = 0;
    int x_origin = 0;        // window x of the plot's left edge (draw_histogram)
    int cursor_follows = 1;  // the cursor follows the pointer (the handlers)
};
extern plot_axes line_plot;

// ----- Profiles ------------------------------------------------------------

// Each samples the image into last_profile (analysis/plot_values.h) and plots it.
void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode);
void plot_azimuthal_profile(double cx, double cy, double r, int sampling, int y_mode);
void plot_radial_profile(double cx, double cy, double r, int sampling, int y_mode);

// ----- Histogram and axes -----------------------------------------------------

// Plots the histogram (bins up to last_bin, HISTOGRAM_LAST_RANGE: the last
// plotted range) with the contrast markers; a marker position (not
// HISTOGRAM_NO_MARKER) sets contrast_min (lower) or contrast_max (upper) to
// the value of the bin under it. mode: HISTOGRAM_FULL_REDRAW,
// HISTOGRAM_UPDATE or HISTOGRAM_FIX_SCALE.
void draw_histogram(Display *dpy, Window window, GC gc, XFontStruct *font, int32_t *histogram, int last_bin,
                    int lower_x, int upper_x, int mode);
// The magnified region's histogram into mag_histogram, plotted (it becomes
// the shown histogram); update_magnify_histogram does it only while the Line
// window shows it.
void magnify_histogram();
void update_magnify_histogram();

// Value axis along the bottom of a histogram from first_bin to last_bin, the
// plot starting at window x left.
void draw_x_axis(Window window, GC gc, XFontStruct *font, int width, int height, int left, int first_bin,
                 int last_bin);

// ----- The colour scale ---------------------------------------------------------

// Writes the value labels of the colour scale (width x height pixels) for the
// range low..high, logarithmic when log_flag is set, in green.
void draw_colorscale_labels(Drawable drawable, GC gc, XFontStruct *font, int width, int height, int low, int high,
                            int log_flag);
