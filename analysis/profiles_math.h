// Pure numeric helpers of the plots: the interpolating cubic spline and the
// rounding of axis ranges and steps to round decimal numbers.
#pragma once

// Interpolating cubic spline through (x[i], y[i]), x increasing, in single
// precision (Forsythe, Malcolm and Moler): s(u) = y[i] + b[i] t + c[i] t^2 +
// d[i] t^3 with t = u - x[i]. n < 2 leaves b, c, d untouched; n = 2 gives the
// straight line; n >= 4 matches the end cubics through four points.
void spline_setup(int n, const float *x, const float *y, float *b, float *c, float *d);

// s(u) on the interval with x[i] <= u < x[i+1] (the first below x[0], the last
// at or beyond x[n-1]). The interval found is remembered and tried first next time.
float spline_eval(int n, double u, const float *x, const float *y, const float *b, const float *c, const float *d);

// x rounded up at its leading decimal digit: 3.7 -> 4, 37 -> 40, 0.05 -> 0.1,
// 101 -> 200, 100 -> 100. 0 (and anything not finite) is returned as it is.
double nice_ceil(double x);
// nice_ceil, but 1.0 for 0.
double nice_ceil_nonzero(double x);
// a rounded toward zero to a multiple of the power of ten of b - a (1 when b <= a).
int nice_floor(int a, int b);
// x rounded to the nearest multiple of its power of ten (1 when x <= 0).
int round_to_magnitude(double x);

#include <cstdint>

// Pixel values between pixel centres (x fastest; outside the image 0): the
// nearest pixel, bilinear, and the 7 x 7 cubic spline (analysis/interpolation.h).
double interp_nearest(double x, double y, int width, int height, const int32_t *data);
double interp_bilinear(double x, double y, int width, int height, const int32_t *data);
double interp_spline(double x, double y, int width, int height, const int32_t *data);

// The scattering vector q (1/Angstrom) at an image position, for a flat
// detector swung by two_theta about the axis cylinder_axis names; 0 when the
// geometry gives no angle.
double q_at(double x, double y);

// Least-squares straight line y = slope x + intercept through n points; slope
// 0 (and the mean y) when every x is the same.
void fit_line(int n, const float *x, const float *y, float *slope, float *intercept);

// The brightest pixel greater than -10000 in the 7 x 7 box about (x, y),
// pixels inside the image only; equal maxima give the mean of their positions,
// rounded. No such pixel leaves (x, y).
void find_max_pixel(const int32_t *data, int width, int height, int x, int y, int *max_x, int *max_y);
