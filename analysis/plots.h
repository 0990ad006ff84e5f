// The Line window's plots: line, circle (azimuthal) and radial profiles and the
// histogram. Position arguments PLOT_RECOMPUTE recompute and PLOT_REDRAW redraw
// the last profile; PLOT_FIX_SCALE fixes the vertical scale of a finished drag
// (common/modes.h); y_mode is a plot_style.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>

void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode);
void plot_azimuthal_profile(double cx, double cy, double radius, int sampling, int y_mode);
void plot_radial_profile(double cx, double cy, double radius, int sampling, int y_mode);
// Plots the histogram (bins up to last_bin, -1: the last plotted range) with
// contrast markers; mode HISTOGRAM_FULL_REDRAW clears and redraws all.
void draw_histogram(Display *dpy, Window window, GC gc, XFontStruct *font, int32_t *histogram, int last_bin,
                    int lower_x, int upper_x, int mode);

// Writes the value labels of the colour scale (width x height pixels) for the
// range low..high, logarithmic when log_flag is set.
void draw_colorscale_labels(Drawable drawable, GC gc, XFontStruct *font, int width, int height, int low, int high,
                            int log_flag);

// The brightest pixel (above -10000) of the 7 x 7 box about (x, y), pixels
// outside the image skipped; equal maxima give the mean of their positions,
// rounded; none leaves (x, y).
void find_max_pixel(const int32_t *data, int width, int height, int x, int y, int *mx, int *my);
