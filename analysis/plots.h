// The Line window's plots: line, circle (azimuthal) and radial profiles and the
// histogram. Position arguments PLOT_RECOMPUTE recompute and PLOT_REDRAW redraw
// the last profile; PLOT_FIX_SCALE fixes the vertical scale of a finished drag
// (common/modes.h); y_mode is a plot_style.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

// The last profile plotted (the Save window writes it out). Written by the
// profile plots.
struct line_profile {
    int count = 0;             // points
    int start_x = 0;           // line: first end (rounded); circle and radial: centre (rounded)
    int start_y = 0;
    int end_x = 0;             // line: second end; circle: inner radius; radial: radius (rounded)
    int end_y = 0;             // line: second end; circle and radial: 0
    int width = 1;             // line width
    int sampling = 1;          // samples per pixel
    int kind = 4;              // the rubber_band_mode that drew it (RB_LINE, RB_CIRCLE_ABOUT_PRESS, RB_RADIAL)
    int interpolation = 0;     // lineinterp when it was computed
    std::vector<float> values;    // the count values (the buffer only grows; it may be longer)
    std::vector<float> x_values;  // q of each point
};
extern line_profile last_profile;

void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode);
void plot_azimuthal_profile(double cx, double cy, double radius, int sampling, int y_mode);
void plot_radial_profile(double cx, double cy, double radius, int sampling, int y_mode);
// Plots the histogram (bins up to last_bin, -1: the last plotted range) with
// contrast markers; mode HISTOGRAM_FULL_REDRAW clears and redraws all.
void draw_histogram(Display *dpy, Window window, GC gc, XFontStruct *font, int32_t *histogram, int last_bin,
                    int lower_x, int upper_x, int mode);
// Plots the histogram of the magnified region in the Line window; the update
// does so only while the Line window shows that histogram.
void magnify_histogram();
void update_magnify_histogram();

// The value labels of the colour scale for the range low..high (logarithmic
// when log_flag is set): each label's text and its row, counted up from the
// bottom of the usable height (the scale's height less 3).
struct colorscale_label {
    long long offset;
    std::string text;
};
std::vector<colorscale_label> colorscale_labels(int low, int high, int log_flag, int usable_height);
// Writes the value labels of the colour scale (width x height pixels) for the
// range low..high, logarithmic when log_flag is set, in green.
void draw_colorscale_labels(Drawable drawable, GC gc, XFontStruct *font, int width, int height, int low, int high,
                            int log_flag);

// The brightest pixel (above -10000) of the 7 x 7 box about (x, y), pixels
// outside the image skipped; equal maxima give the mean of their positions,
// rounded; none leaves (x, y).
void find_max_pixel(const int32_t *data, int width, int height, int x, int y, int *mx, int *my);
