// The Save window's text outputs. Numbers are turned into text by hand into
// one buffer per row: a 16-megapixel region is written in well under a second.
#include "analysis/save_text.h"

#include "common/modes.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool stream_ok(FILE *stream) { return fflush(stream) == 0 && !ferror(stream); }

}  // namespace

int write_region_text(FILE *stream, const int32_t *values, int width, int height)
{
    if (!stream || !values || width < 1 || height < 1) return -1;
    std::string line;
    line.reserve(size_t(width) * 12 + 1);
    for (int y = 0; y < height; y++) {
        line.clear();
        const int32_t *row = values + int64_t(y) * width;
        for (int x = 0; x < width; x++) {
            char number[16];
            const std::to_chars_result r = std::to_chars(number, number + sizeof number, row[x]);
            line.append(number, r.ptr);
            line.push_back(' ');
        }
        line.push_back('\n');
        if (fwrite(line.data(), 1, line.size(), stream) != line.size()) return -1;
    }
    return stream_ok(stream) ? 1 : -1;
}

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
    default:
        fprintf(stderr, "Bad rb_mode: %d\n", p.kind);
        return 0;
    }
    fprintf(stream, "# Linewidth: %d\n", p.width);
    fprintf(stream, "# Interpolation: %d\n", p.interpolation);
    fprintf(stream, "# \n");
    for (int i = 0; i < p.count && p.values; i++) fprintf(stream, "%d %f\n", i, double(p.values[i]));
    return stream_ok(stream) ? 1 : -1;
}

int histogram_bin_value(int bin, double offset, double factor)
{
    if (factor == 1.0 && offset == 0.0) return bin;
    if (factor == 0.0) return bin;
    const double v = std::rint(bin / factor - offset);
    if (!(v == v)) return 0;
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
        int last = end - 1;
        while (last >= 0 && histogram[last] == 0) last--;
        for (int k = 0; k <= last; k++)
            fprintf(stream, "%d %d\n", histogram_bin_value(k, offset, factor), histogram[k]);
    }
    return stream_ok(stream) ? 1 : -1;
}
