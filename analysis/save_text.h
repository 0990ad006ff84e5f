// The Save window's text outputs of the Line window: its profile and its
// histogram, each written to an open stream (the values of the image and of
// the magnified region: write_values_text, imagefiles/smv.h).
#pragma once

#include <cstdint>
#include <cstdio>

// A plotted profile as the Save window writes it: its kind (a rubber_band_mode:
// circle, radial or line), the points that define it (the centre and radius
// in start_x, start_y and end_x for circles), its line width, interpolation
// and values.
struct profile_text {
    int kind = 0;
    int start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    int width = 1;
    int interpolation = 0;
    const float *values = nullptr;
    int count = 0;
};
// The header lines of its kind, each beginning with "#", then "index value"
// per point. 1; 0 for a kind that is no profile ("Bad rb_mode: %d" on
// standard error, nothing written); -1 on a write error.
int write_profile_text(FILE *stream, const profile_text &profile, const char *image_name);

// The value of histogram bin k under the mapping bin = (value + offset) * factor.
int histogram_bin_value(int bin, double offset, double factor);
// The histogram (32-bit counts, an entry of -1 ends it, at most 65536 bins
// read) from bin 0 to the last non-zero bin, "value count" per line, after
// two header lines. 1, or -1 on a write error.
int write_histogram_text(FILE *stream, const int32_t *histogram, double offset, double factor,
                         const char *image_name);
