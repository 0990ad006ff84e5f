// The Line window's plots: line, circle (azimuthal) and radial profiles and the
// histogram, with their axes, drawn into line_xwindow with line_gc and
// line_font (common/display_state.h). Position arguments PLOT_RECOMPUTE
// recompute and PLOT_REDRAW redraw the last profile; PLOT_FIX_SCALE fixes the
// vertical scale of a finished drag (common/modes.h); y_mode is a plot_style,
// or PLOT_READOUT with a window point as the first two arguments.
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

// The Line window's axes, shared by the histogram plot and the Line window's
// pointer and key handlers.
struct plot_axes {
    float x_scale = 1.0f;    // window pixels per histogram bin (draw_histogram)
    int cursor_active = 0;   // the cursor is shown (the handlers)
    int cursor_bin = 0;      // the bin under the cursor, from the first bin plotted (the handlers)
    int redraw_from = 0;     // bins of a partial redraw around the cursor; 0, 0: none (the keys)
    int redraw_to = 0;
    int x_origin = 0;        // window x of the plot's left edge (draw_histogram)
    int cursor_follows = 1;  // the cursor follows the pointer (the handlers)
};
extern plot_axes line_plot;

// ----- Profiles ------------------------------------------------------------

void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode);
void plot_azimuthal_profile(double cx, double cy, double r, int sampling, int y_mode);
void plot_radial_profile(double cx, double cy, double r, int sampling, int y_mode);

// Samples of a line of length l (pixels): (int)(l + 1) at sampling 1, else
// sampling x ((int)(1 + l) - 1) + 1.
int line_profile_points(double length, int sampling);
// Samples around a circle of radius outer: (int)(2 pi outer + 1), times the sampling.
int azimuthal_points(double outer, int sampling);

// Mean over the annulus inner..outer (radii one pixel apart) at each of the
// azimuthal_points(outer, sampling) angles, starting to the right of the centre
// and turning upward; values must hold that many. q_values, when given, get q
// at the middle radius of each angle. Returns the number of values.
int azimuthal_profile(const int32_t *data, int width, int height, double cx, double cy, double inner,
                      double outer, float *values, int sampling, float *q_values = nullptr);

// Radial profile about (cx, cy): sampling x m + 1 values (radii 0 to m in steps
// of 1 / sampling), each the mean around its circle, or with sampling or
// linewidth above 1 the mean of the azimuthal profile of the annulus
// linewidth / 2 either side. Spread over the cores.
void radius(const int32_t *data, int width, int height, double cx, double cy, int m, int sampling, float *values);

// Peaks along a profile and their spacing: the mean spacing of the regularly
// spaced spots as an arc seen from the crystal, in pixels (0 when none is
// found), and through mean_pixel_spacing their plain distance in pixels.
double line_lattice(const float *values, int count, int sampling, int x0, int y0, int x1, int y1,
                    float *mean_pixel_spacing);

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

// The histogram's range for a contrast window: the first value plotted (and
// through first_bin its bin), and the bin after the last one plotted.
int hist_plot_first_value(int cmin, int cmax, int *first_bin);
int hist_plot_last_bin(int cmin, int cmax);

// Value axis along the bottom of a histogram from first_bin to last_bin, the
// plot starting at window x left.
void draw_x_axis(Window window, GC gc, XFontStruct *font, int width, int height, int left, int first_bin,
                 int last_bin);
// Labelled vertical axis from ymin to ymax; returns the width of the topmost
// label, which the plots take as their left margin.
int draw_y_axis(Window window, GC gc, XFontStruct *font, int width, int height, double ymin, double ymax);
// A small plus sign centred on (x, y).
void draw_plus(Drawable drawable, GC gc, int x, int y);

// The value labels of the colour scale for the range low..high (logarithmic
// when log_flag is set): each label's text and its row, counted up from the
// bottom of the usable height (the scale's height less 3).
struct colorscale_label {
    long long offset;
    std::string text;
};
std::vector<colorscale_label> colorscale_labels(int low, int high, int log_flag, int usable_height);
// The baselines at which the labels are written on a scale `height` pixels
// high, for a font of that ascent and descent: each label's row (half an ascent
// below it), moved inside the scale so that no label is cut at its top or
// bottom; a label that would overlap the one written before it gets -1 (not
// written), so that a dense set of labels stays readable.
std::vector<int> colorscale_label_baselines(const std::vector<colorscale_label> &labels, int height, int ascent,
                                            int descent);
// Writes the value labels of the colour scale (width x height pixels) for the
// range low..high, logarithmic when log_flag is set, in green.
void draw_colorscale_labels(Drawable drawable, GC gc, XFontStruct *font, int width, int height, int low, int high,
                            int log_flag);

// The brightest pixel (above -10000) of the 7 x 7 box about (x, y), pixels
// outside the image skipped; equal maxima give the mean of their positions,
// rounded; none leaves (x, y).
void find_max_pixel(const int32_t *data, int width, int height, int x, int y, int *mx, int *my);
