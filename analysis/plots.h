// The Line window's plots: line, circle (azimuthal) and radial profiles and the
// histogram. Position arguments PLOT_RECOMPUTE recompute and PLOT_REDRAW redraw
// the last profile; PLOT_FIX_SCALE fixes the vertical scale of a finished drag
// (common/modes.h); y_mode is a plot_style.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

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
