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
float spline_eval(int n, double u, const float *x, const float *y, const float *b, const float *c,
                  const float *d);

// x rounded up at its leading decimal digit: 3.7 -> 4, 37 -> 40, 0.05 -> 0.1,
// 101 -> 200, 100 -> 100. 0 (and anything not finite) is returned as it is.
double nice_ceil(double x);
// nice_ceil, but 1.0 for 0.
double nice_ceil_nonzero(double x);
// a rounded toward zero to a multiple of the power of ten of b - a (1 when b <= a).
int nice_floor(int a, int b);
// x rounded to the nearest multiple of its power of ten (1 when x <= 0).
int round_to_magnitude(double x);
