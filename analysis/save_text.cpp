// The Line window's text outputs.
#include "analysis/save_text.h"

#include "common/modes.h"

#include <cmath>

namespace {

// Flushing pushes buffered text out, so a failure such as a full disk shows here, and ferror also
// catches any earlier fprintf whose result was ignored.
bool stream_ok(FILE *stream) { return fflush(stream) == 0 && !ferror(stream); }

}  // namespace

int write_profile_text(FILE *stream, const profile_text &p, const char *image_name)
{
    if (!stream) return -1;
    const char *image = image_name ? image_name : "";
    switch (p.kind) {
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS:
    case RB_RADIAL:
        fprintf(stream, p.kind == RB_RADIAL ? "# Q plot from image: %s\n" : "# Circle from image: %s\n", image);
        fprintf(stream, "# Center: %d %d\n", p.start_x, p.start_y);
        fprintf(stream, "# Radius: %d\n", p.end_x);
        break;
    case RB_LINE:
        fprintf(stream, "# Line from image: %s\n", image);
        fprintf(stream, "# Start: %d %d\n", p.start_x, p.start_y);
        fprintf(stream, "# End: %d %d\n", p.end_x, p.end_y);
        break;
    default: fprintf(stderr, "Bad rb_mode: %d\n", p.kind); return 0;
    }
    fprintf(stream, "# Linewidth: %d\n", p.width);
    fprintf(stream, "# Interpolation: %d\n", p.interpolation);
    fprintf(stream, "# \n");
    // Null values leave a valid file that holds only the header.
    for (int i = 0; i < p.count && p.values; i++) fprintf(stream, "%d %f\n", i, double(p.values[i]));
    return stream_ok(stream) ? 1 : -1;
}

// Inverts the mapping by dividing first and then subtracting: bin 10 with factor 0.5 and offset 3
// gives 10 / 0.5 - 3 = 17.
int histogram_bin_value(int bin, double offset, double factor)
{
    if (factor == 1.0 && offset == 0.0) return bin;
    // A zero factor has no inverse, so the bin number stands in for the value.
    if (factor == 0.0) return bin;
    const double v = std::rint(bin / factor - offset);
    // True only for NaN, which must not reach the integer cast.
    if (!(v == v)) return 0;
    // Clamped before the cast, because converting an out-of-range double to int is undefined.
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return int(-2147483647 - 1);
    return int(v);
}

int write_histogram_text(FILE *stream, const int32_t *histogram, double offset, double factor,
                         const char *image_name)
{
    if (!stream) return -1;
    fprintf(stream, "# Histogram from image: %s\n", image_name ? image_name : "");
    fprintf(stream, "# \n");
    if (histogram) {
        int end = 65536;
        for (int k = 0; k < 65536; k++)
            if (histogram[k] == -1) {
                end = k;
                break;
            }
        // Trailing zeros are dropped but inner ones stay: 5 0 2 0 -1 prints bins 0 to 2. An
        // all-zero histogram leaves last at -1 and prints no bins.
        int last = end - 1;
        while (last >= 0 && histogram[last] == 0) last--;
        for (int k = 0; k <= last; k++)
            fprintf(stream, "%d %d\n", histogram_bin_value(k, offset, factor), histogram[k]);
    }
    return stream_ok(stream) ? 1 : -1;
}
