// Pixel passes the readers and the loader share.
#pragma once

#include <cstddef>
#include <cstdint>

// The buffer holds n unsigned 16-bit values at its start. Fills the 65537-bin
// histogram (bin 65536 set to -1, hist_offset 0, hist_factor 1), widens the
// values in place to int32 and returns their minimum, maximum and mean.
void histogram_ushort(int32_t *pixels, size_t n, int *minimum, int *maximum, float *mean,
                      int32_t *histogram);

// Pixels at or above the threshold, and the overflow spots among them: those
// whose existing left, upper-left, upper and upper-right neighbours all lie
// below the threshold.
void count_overflows(const int32_t *pixels, int width, int height, int threshold, int *count,
                     int *spots);
