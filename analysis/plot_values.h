// The numbers behind the Line window's plots and the colour scale's labels:
// the sampled profiles, the histogram's plotted range, the label values and
// their places. Drawing them is the display's (imagedisplay/plots.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The last profile sampled (the Save window writes it out). Written by
// sample_profile.
struct line_profile {
    int count = 0;    // points
    int start_x = 0;  // line: first end (rounded); circle and radial: centre (rounded)
    int start_y = 0;
    int end_x = 0;                // line: second end; circle: inner radius; radial: radius (rounded)
    int end_y = 0;                // line: second end; circle and radial: 0
    int width = 1;                // line width
    int sampling = 1;             // samples per pixel
    int kind = 4;                 // the rubber_band_mode that drew it (RB_LINE, RB_CIRCLE_ABOUT_PRESS, RB_RADIAL)
    int interpolation = 0;        // lineinterp when it was computed
    std::vector<float> values;    // the count values (the buffer only grows; it may be longer)
    std::vector<float> x_values;  // q of each point
};
extern line_profile last_profile;

// ----- Profiles ------------------------------------------------------------

// The three kinds of profile; PROFILE_NONE: nothing sampled yet.
enum profile_kind : int { PROFILE_NONE = -1, PROFILE_LINE = 0, PROFILE_CIRCLE = 1, PROFILE_RADIAL = 2 };

// The geometry checks and the sampling of one kind into last_profile, from
// the image with the interpolation lineinterp; false when nothing is to be
// drawn (too short a line, no radius, a bad sampling or width, no memory).
// g: a line's ends x0, y0, x1, y1; a circle's or radial profile's centre and
// radius cx, cy, r.
bool sample_profile(profile_kind kind, const double *g, int width, int sampling);
// The kind whose samples last_profile holds.
profile_kind sampled_profile_kind();
// The length of the line x0, y0, x1, y1 of g.
double profile_line_length(const double *g);
// Whether the geometry g of a kind has anything to sample: a line not
// shorter than 3 pixels, a circle of a radius above 0.
bool profile_has_extent(profile_kind kind, const double *g);

// Samples of a line of length l (pixels): (int)(l + 1) at sampling 1, else
// sampling x ((int)(1 + l) - 1) + 1.
int line_profile_points(double length, int sampling);
// Samples around a circle of radius outer: (int)(2 pi outer + 1), times the sampling.
int azimuthal_points(double outer, int sampling);

// Mean over the annulus inner..outer (radii one pixel apart) at each of the
// azimuthal_points(outer, sampling) angles, starting to the right of the centre
// and turning upward; values must hold that many. q_values, when given, get q
// at the middle radius of each angle. Returns the number of values.
// Nothing calls it now: the Line window's circle and radial profiles sample
// the image on screen through sample_profile, which runs the same code with
// the profile's own buffers. It stays as the one form over a pixel array that
// is not the image on screen (a background image, a frame kept aside).
int azimuthal_profile(const int32_t *data, int width, int height, double cx, double cy, double inner, double outer,
                      float *values, int sampling, float *q_values = nullptr);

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

// ----- The histogram's plotted range ---------------------------------------------

// The histogram's range for a contrast window: the first value plotted (and
// through first_bin its bin), and the bin after the last one plotted.
int hist_plot_first_value(int cmin, int cmax, int *first_bin);
int hist_plot_last_bin(int cmin, int cmax);

// ----- The colour scale's labels ------------------------------------------------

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
