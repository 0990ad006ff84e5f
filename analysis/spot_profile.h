// Box-level operations of the peak removal: a smooth background surface fitted
// to the unmasked pixels of a small box around a peak (least-squares plane, or
// a regularised thin-plate spline when the plane does not fit), and the split
// of a background-subtracted box into spot and background pixels, growing the
// spot from its brightest pixels until the background shows no skew.
#pragma once

#include <cstdint>

// A value of a residual box that holds no data.
constexpr int32_t BOX_MISSING = -99999;
// Peak-mask labels.
constexpr int MASK_BACKGROUND = 1;
constexpr int MASK_PEAK = 2;
// Largest box of find_peak_mask (per side) and of fit_box_background (values:
// a 51 x 51 box, with room for the three polynomial terms of the spline).
constexpr int PEAK_MASK_MAX_SIDE = 64;
constexpr int FIT_BOX_MAX_VALUES = 2604;
// Thin-plate spline: most control points and the largest system order.
constexpr int TPS_MAX_POINTS = 2601;
constexpr int TPS_MAX_ORDER = TPS_MAX_POINTS + 3;
constexpr double TPS_REGULARISATION = 0.1;

// A pixel next to the growing spot: box coordinates, smoothed value and the
// rounded mean of its eight neighbours.
struct peak_candidate {
    int x, y;
    int value;
    int neighbour_average;
};

// nx x ny background surface of the box of `image` centred at (x, y) (origin
// x - nx / 2, y - ny / 2; 0 outside the image). *residual: the mean squared
// relative residual of a plane (<= 0.1), minus that of the spline (a negative
// value marks a spline), 0 when fewer than two rows or columns hold data (out =
// fill), 100 or more when nothing could be fitted (out then not meaningful).
// A box of more than FIT_BOX_MAX_VALUES values is refused with residual 9999.
void fit_box_background(const int32_t *image, int width, int height, int x, int y, int32_t *out, int nx, int ny,
                        double *residual, int fill);

// Least-squares plane through the positive pixels, rounded into out. 1, or -1
// when the plane is degenerate.
int fit_plane(const int32_t *box, int nx, int ny, int32_t *out);
// Mean of ((fit - v) / v)^2 over the positive box values, 0 when there are none.
double fit_residual(const int32_t *box, int nx, int ny, const int32_t *fit);
// Thin-plate spline through the positive pixels (at most TPS_MAX_POINTS, in
// raster order). 0 on success, -1 on failure.
int tps_background(const int32_t *box, int nx, int ny, int32_t *out);
// Fits the stored control points and evaluates the spline over the box.
int tps_fit(int32_t *out, int nx, int ny);
// Solves the stored spline system (order of the thread's last fit) in place: DGESV's info.
int solve_tps_system(double *matrix, double *rhs);
// Control points of the last spline fit of this thread (x, y, z) and their number.
extern thread_local double *tps_points;
extern thread_local int tps_point_count;

// Labels each pixel of an nx x ny residual box (values around `level`,
// BOX_MISSING for no data) as background (1) or peak (2). 1 with mask written,
// -1 when the box is larger than 64 x 64 or holds no distinguishable spot.
int find_peak_mask(const int32_t *box, int nx, int ny, int *mask, int level);
// Mean, third central moment and its noise over the positive values. 1, or -1
// (all 0) when no value is positive.
int background_moments(const int32_t *values, int n, double *mean, double *skew, double *skew_noise);
// Rounded mean of the non-missing values of each pixel's 3 x 3 block; missing stays missing.
void smooth3x3_skip_missing(const int32_t *in, int32_t *out, int nx, int ny);
// 1 when one of the eight neighbours inside the box is labelled peak.
int touches_peak(const int *mask, int nx, int ny, int x, int y);
// Rounded mean of the eight neighbours inside the box (0 when none); stored in c.
int neighbour_average(const int32_t *values, int nx, int ny, peak_candidate *c);
// Inner pixels whose four direct neighbours are peak become peak (one raster pass, in place).
void fill_peak_holes(int *mask, int nx, int ny);
// Larger value first; larger neighbour average first.
int compare_candidate_value(const void *a, const void *b);
int compare_candidate_average(const void *a, const void *b);

// Pixels within `radius` (rounded distance) of (xc, yc) become -1.
void mask_circle(int32_t *image, int width, int height, int xc, int yc, int radius);
