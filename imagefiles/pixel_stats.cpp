// Widening of 16-bit pixels with their histogram, and overflow counting.
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"

#include "common/display_state.h"
#include "common/file_types.h"
#include "common/parallel.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Turns packed 16-bit pixels into 32-bit ones within the same buffer while gathering their range,
// mean and histogram, counts pixels at or above an overload threshold together with the separate
// spots they form, and picks the level that stands for missing data. The functions do not call
// each other. Widening also resets the shared display scaling, hist_offset and hist_factor, even
// when there are no pixels; the other two functions only compute results from their arguments.
work_ahead_hooks ahead_hooks;

// On entry the n unsigned 16-bit pixels lie packed at the front of values, which must have room
// for n 32-bit ones. A histogram needs 65537 entries, because the one after the last pixel value
// is set to -1.
void histogram_ushort(int32_t *values, size_t n, int *minimum, int *maximum, float *mean, int32_t *histogram)
{
    if (histogram) {
        memset(histogram, 0, 65536 * sizeof(int32_t));
        histogram[65536] = -1;
    }
    hist_offset = 0.0;
    hist_factor = 1.0;
    if (!values || n < 1) {
        if (minimum) *minimum = 0;
        if (maximum) *maximum = 0;
        if (mean) *mean = 0.0f;
        return;
    }
    const uint16_t *src = reinterpret_cast<const uint16_t *>(values);
    unsigned lo = 65535, hi = 0;
    uint64_t sum = 0;
    // From the last value to the first, so that no 32-bit result lands on a
    // 16-bit value still to be read.
    for (size_t i = n; i-- > 0;) {
        unsigned v = src[i];
        if (histogram) histogram[v]++;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        sum += v;
        // Fills 16-bit slots 2i and 2i+1, so i = 3 overwrites slots 6 and 7, which have already
        // been read.
        values[i] = static_cast<int32_t>(v);
    }
    if (minimum) *minimum = static_cast<int>(lo);
    if (maximum) *maximum = static_cast<int>(hi);
    if (mean) *mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(n));
}

void count_overflows(const int32_t *values, int width, int height, int threshold, int *count, int *spots)
{
    int c = 0, s = 0;
    if (values && width > 0 && height > 0) {
        const size_t w = static_cast<size_t>(width);
        // Rows in parts on the machine's cores; a row reads the one above it
        // but writes nothing, so the counts add up to those of one pass.
        const int64_t rows_per_part = std::max<int64_t>(1, (int64_t(1) << 20) / int64_t(w));
        // A 2048 x 2048 image has 512 rows per part and so at most 4 parts, fewer with fewer
        // threads.
        const int64_t parts = std::min<int64_t>(parallel_threads(), (height + rows_per_part - 1) / rows_per_part);
        std::vector<int> part_count(size_t(std::max<int64_t>(parts, 1)), 0), part_spots(part_count.size(), 0);
        parallel_ranges(int64_t(part_count.size()), 1, [&](int64_t first, int64_t last) {
            for (int64_t k = first; k < last; k++) {
                // Neighbouring parts share a bound, so no row is lost or repeated: 10 rows in 4
                // parts split at 0, 2, 5, 7, 10.
                const size_t y0 = size_t(int64_t(height) * k / int64_t(part_count.size()));
                const size_t y1 = size_t(int64_t(height) * (k + 1) / int64_t(part_count.size()));
                int pc = 0, ps = 0;
                for (size_t y = y0; y < y1; y++) {
                    const int32_t *row = values + y * w;
                    // May belong to the previous part; looking there keeps a spot that crosses the
                    // bound from being counted again.
                    const int32_t *up = y > 0 ? row - w : nullptr;
                    for (size_t x = 0; x < w; x++) {
                        if (row[x] < threshold) continue;
                        pc++;
                        bool alone = true;
                        if (x > 0 && row[x - 1] >= threshold) alone = false;
                        if (up) {
                            if (up[x] >= threshold) alone = false;
                            if (x > 0 && up[x - 1] >= threshold) alone = false;
                            if (x + 1 < w && up[x + 1] >= threshold) alone = false;
                        }
                        // Only a pixel with no overflow to its left or in the three places above
                        // starts a spot, so a U shape counts as two.
                        if (alone) ps++;
                    }
                }
                part_count[size_t(k)] = pc;
                part_spots[size_t(k)] = ps;
            }
        });
        for (size_t k = 0; k < part_count.size(); k++) {
            c += part_count[k];
            s += part_spots[k];
        }
    }
    if (count) *count = c;
    if (spots) *spots = s;
}

int no_data_level(int type_of_file, int low, int high, int overload)
{
    const bool counting = type_of_file == FT_CBF || type_of_file == FT_MINICBF || type_of_file == FT_HDF5;
    // Zero is kept for missing data only when the range and overload fit 16 unsigned bits:
    // overload 65535 can give 0, 65536 gives -1.
    return counting || low < 0 || high > 65535 || overload > 65535 ? -1 : 0;
}
