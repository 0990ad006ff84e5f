// Peak removal: a peak-free copy of an image, the first stage of the
// calculated background. Each peak of the full peak search gets a radius
// class; the bright pixels around it are masked, a background surface is
// fitted to the unmasked surroundings, and exactly the spot's pixels are
// replaced by that surface. Also the robust mean and sigma of a box.
#pragma once

#include <cstdint>

struct peak;

// Side of the box of the robust statistics around a peak.
constexpr int PEAK_STATS_SIDE = 49;
// Radius classes 0..PEAK_RADIUS_CLASSES - 1 (the last: no edge found).
constexpr int PEAK_RADIUS_CLASSES = 26;

// out = src with the peaks' pixels replaced by fitted background. 1, or -1
// after "error: not enough memory\n" when the work image cannot be allocated,
// or after the peak search's own message when its list cannot be (out then
// not written). Leaves peak_list holding the peaks found, their
// radius classes set.
int remove_peaks(const int32_t *src, int width, int height, int32_t *out);

// Pixels of dst near each peak that are brighter than mean + 2 sigma of the
// 49 x 49 box around it (25 x 25 square, 49 x 49 for strength above 100), and
// the 3 x 3 block at its centre, become -1.
void mask_peaks(const int32_t *src, int width, int height, const peak *peaks, int count, int32_t *dst);

// Sets each peak's radius class (first circle with two pixels below the box
// mean); returns the average class rounded, 1 without peaks. Prints the
// average on standard error.
int peak_radii(const int32_t *src, int width, int height, peak *peaks, int count);

// Mean and sigma of the values strictly between min_valid_value and
// overload_value, clipped iteratively; 0 and 0 when nothing is left. Values
// that are all equal give their value and 0.
void robust_mean_sigma(const int32_t *values, int n, double *mean, double *sigma);

// Mean and sample standard deviation (n - 1). n < 1: 0, 0; n = 1: the value, 0.
// Exact integer sums: never negative under the root, never NaN.
void mean_and_sigma(const int32_t *values, int n, double *mean, double *sigma);
