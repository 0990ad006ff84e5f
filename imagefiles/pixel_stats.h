// Pixel passes the readers and the loader share.
#pragma once

#include <cstddef>
#include <cstdint>

// The buffer holds n unsigned 16-bit values at its start. Fills the 65537-bin
// histogram (bin 65536 set to -1, hist_offset 0, hist_factor 1), widens the
// values in place to int32 and returns their minimum, maximum and mean.
void histogram_ushort(int32_t *pixels, size_t n, int *minimum, int *maximum, float *mean, int32_t *histogram);

// Pixels at or above the threshold, and the overflow spots among them: those
// whose existing left, upper-left, upper and upper-right neighbours all lie
// below the threshold.
void count_overflows(const int32_t *pixels, int width, int height, int threshold, int *count, int *spots);

// The value at or below which a pixel holds no data (min_valid_value) for an
// image of that file type and value range. Counting detectors (CBF and mini-CBF
// frames, HDF5 frames with their pixel mask) mark module gaps and bad pixels
// with negative values, and there zero is a genuine count; so it is wherever
// the values leave the 16-bit range. Elsewhere zero marks a pixel without data.
int no_data_level(int file_type, int data_min, int data_max, int overload_value);
