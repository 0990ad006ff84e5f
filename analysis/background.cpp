// Background estimation and subtraction.
#include "analysis/background.h"

#include "analysis/peak_removal.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "common/safety.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Nearest int32, halves to even, saturated (NaN gives 0).
inline int32_t round_even_int32(double v)
{
    // The NaN test comes first because a NaN fails both comparisons below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // nearbyint follows the current rounding mode, by default to nearest with halves to even: 2.5
    // gives 2 and 3.5 gives 4. The two tests above keep the value inside int32 for the cast.
    return static_cast<int32_t>(std::nearbyint(v));
}

// Per-column work arrays of the box means: positive-pixel counts and sums
// and strong-pixel counts over the rows of the current window. The rows are
// cut into bands, one set of arrays each, so that the bands run on several
// cores. Kept between calls; only grow.
struct column_set {
    // Eight bits are enough because a window is at most BOX_MEAN_MAX_SIDE = 255 rows high, so a
    // column counts up to 255 and no further. A taller window would need a wider type here and in
    // strong.
    uint8_t *count;
    int64_t *sum;
    uint8_t *strong;
};
// Shared by box_mean_positive and smooth_weak_pixels through box_rows, so two such passes must not
// run at the same time. Within a pass each band uses the set with its own index.
std::vector<column_set> column_sets;
int column_width = 0;

void free_column_sets()
{
    for (column_set &c : column_sets) {
        free(c.count);
        free(c.sum);
        free(c.strong);
    }
    column_sets.clear();
    column_width = 0;
}

// Room for `sets` sets of width columns; false (after the message) when
// memory runs out, and then no arrays are kept.
bool column_arrays(int width, int sets)
{
    // Width and set count each grow to the larger of old and new, so alternating between a wide
    // image and one with many bands does not reallocate every time. The contents need not survive,
    // as box_band clears its set first.
    if (width <= column_width && int(column_sets.size()) >= sets) return true;
    const int keep_width = std::max(width, column_width);
    const int keep_sets = std::max<int>(sets, int(column_sets.size()));
    free_column_sets();
    try {
        column_sets.resize(size_t(keep_sets), column_set{nullptr, nullptr, nullptr});
    } catch (const std::bad_alloc &) {
        column_sets.clear();
    }
    bool ok = !column_sets.empty();
    for (column_set &c : column_sets) {
        c.count = static_cast<uint8_t *>(malloc(size_t(keep_width)));
        c.sum = static_cast<int64_t *>(malloc(sizeof(int64_t) * size_t(keep_width)));
        c.strong = static_cast<uint8_t *>(malloc(size_t(keep_width)));
        ok = ok && c.count && c.sum && c.strong;
    }
    if (!ok) {
        fprintf(stderr, "ERORR: Memory allocation\n");
        free_column_sets();
        return false;
    }
    column_width = keep_width;
    return true;
}

// Rows per band at least: fewer rows than this are not worth a thread.
constexpr int MIN_BAND_ROWS = 64;

// A height of 200 on eight threads gives min(8, 200 / 64 = 3) = 3 bands; under 64 rows the
// quotient is 0 and the outer max restores a single band.
int band_count(int height) { return std::max(1, std::min(parallel_threads(), height / MIN_BAND_ROWS)); }

// Adds (sign 1) or removes (sign -1) one image row from the column arrays.
inline void column_row(const column_set &c, const int32_t *row, const int32_t *gradient_row, int width, int sign)
{
    for (int x = 0; x < width; x++) {
        const int32_t v = row[x];
        // Pixels at or below zero take no part in count, sum or strong. The test depends on the
        // source row alone, so removing a row later undoes exactly what adding it did.
        if (v <= 0) continue;
        c.count[x] = static_cast<uint8_t>(c.count[x] + sign);
        c.sum[x] += sign * int64_t(v);
        if (gradient_row && gradient_row[x] > STRONG_GRADIENT)
            c.strong[x] = static_cast<uint8_t>(c.strong[x] + sign);
    }
}

// Sliding-window box mean of rows first..last-1 over one set of column arrays:
// half width h. With `gradient` also the strong-pixel window and the 3 x 3
// fallback of the smoothing. Every band starts from the rows its first row
// sees, so the bands together give what one pass from the top gives.
void box_band(const column_set &c, const int32_t *src, int width, int height, int32_t *dst, int h,
              const int32_t *gradient, int first, int last)
{
    const size_t w = size_t(width);
    memset(c.count, 0, w);
    memset(c.sum, 0, w * sizeof(int64_t));
    memset(c.strong, 0, w);
    for (int y = std::max(0, first - h); y <= first + h && y < height; y++)
        column_row(c, src + y * w, gradient ? gradient + y * w : nullptr, width, 1);
    for (int y = first; y < last; y++) {
        const int32_t *row = src + y * w;
        // dst must not overlap src: rows above y are still read for the 3 x 3 mean and when they
        // leave the window.
        int32_t *out = dst + y * w;
        int64_t sum = 0, count = 0, strong = 0;
        for (int x = 0; x <= h && x < width; x++) {
            sum += c.sum[x];
            count += c.count[x];
            strong += c.strong[x];
        }
        for (int x = 0; x < width; x++) {
            const int32_t v = row[x];
            if (v <= 0) {
                out[x] = v;
            } else if (gradient && strong > 0) {
                // The 3 x 3 sums are taken afresh from src. The centre pixel is positive here, so
                // c3 is at least 1 and the division below is defined.
                int64_t s3 = 0, c3 = 0;
                auto take = [&](int32_t u) {
                    if (u > 0) {
                        s3 += u;
                        c3++;
                    }
                };
                if (x > 0 && y > 0 && x < width - 1 && y < height - 1) {
                    const int32_t *up = row - w + x, *mid = row + x, *down = row + w + x;
                    take(up[-1]), take(up[0]), take(up[1]);
                    take(mid[-1]), take(mid[0]), take(mid[1]);
                    take(down[-1]), take(down[0]), take(down[1]);
                } else {
                    for (int j = std::max(0, y - 1); j <= std::min(height - 1, y + 1); j++)
                        for (int i = std::max(0, x - 1); i <= std::min(width - 1, x + 1); i++)
                            take(src[j * w + i]);
                }
                out[x] = static_cast<int32_t>((s3 + c3 / 2) / c3);
            } else {
                // Adding half the count rounds halves up in integer division: sum 7 over 2 pixels
                // gives (7 + 1) / 2 = 4. The current pixel is positive and lies in its own window,
                // so count is at least 1.
                out[x] = static_cast<int32_t>((sum + count / 2) / count);
            }
            // Slides the window to x + 1: column x + h + 1 enters and x - h leaves. With h = 5 and
            // x = 7 the columns 2..12 become 3..13.
            if (x + h + 1 < width) {
                sum += c.sum[x + h + 1];
                count += c.count[x + h + 1];
                strong += c.strong[x + h + 1];
            }
            if (x - h >= 0) {
                sum -= c.sum[x - h];
                count -= c.count[x - h];
                strong -= c.strong[x - h];
            }
        }
        // The same step vertically, once row y is written: row y - h leaves the column arrays and
        // y + h + 1 enters, skipping rows outside the image, which were never added.
        if (y - h >= 0) column_row(c, src + (y - h) * w, gradient ? gradient + (y - h) * w : nullptr, width, -1);
        if (y + h + 1 < height)
            column_row(c, src + (y + h + 1) * w, gradient ? gradient + (y + h + 1) * w : nullptr, width, 1);
    }
}

// The box mean (or smoothing) of the whole image, its bands on the cores.
void box_rows(const int32_t *src, int width, int height, int32_t *dst, int h, const int32_t *gradient, int bands)
{
    // Band limits come from height * b / bands, so neighbours meet without gap or overlap: 200
    // rows in 3 bands split at 66 and 133. The product is formed in 64 bits so that it cannot
    // overflow.
    parallel_ranges(bands, 1, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; b++)
            box_band(column_sets[size_t(b)], src, width, height, dst, h, gradient,
                     int(int64_t(height) * b / bands), int(int64_t(height) * (b + 1) / bands));
    });
}

// Peak removal, gradient and smoothing: the local background of src in dst.
int estimate_local(const int32_t *src, int width, int height, int32_t *dst)
{
    size_t count = 0;
    int32_t *peak_free = nullptr, *gradient = nullptr;
    if (checked_pixel_count(width, height, &count)) {
        peak_free = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
        gradient = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
    }
    int result = -1;
    // Each stage needs the one before: the gradient is taken of the peak-free image, and both
    // steer the smoothing into dst. The && chain stops at the first stage that does not return 1,
    // and both buffers are freed either way.
    if (!peak_free || !gradient)
        fprintf(stderr, "error: not enough memory\n");
    else if (remove_peaks(src, width, height, peak_free) == 1 &&
             relative_gradient(peak_free, width, height, gradient) == 1 &&
             smooth_weak_pixels(peak_free, width, height, gradient, dst) == 1)
        result = 1;
    free(peak_free);
    free(gradient);
    return result;
}

// Rounded distance of (x, y) from (bx, by), saturated.
inline int64_t radial_distance(double bx, double by, double x, double y)
{
    return saturate_to_int64(std::sqrt((bx - x) * (bx - x) + (by - y) * (by - y)) + 0.5);
}

}  // namespace

int box_mean_positive(const int32_t *src, int width, int height, int32_t *dst, int box)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) return -1;
    const int bands = band_count(height);
    if (box < 1 || box > BOX_MEAN_MAX_SIDE || !column_arrays(width, bands)) {
        if (box < 1 || box > BOX_MEAN_MAX_SIDE)
            fprintf(stderr, "box_mean_positive: box size %d out of range\n", box);
        memcpy(dst, src, count * sizeof(int32_t));
        return -1;
    }
    box_rows(src, width, height, dst, box / 2, nullptr, bands);
    return 1;
}

int smooth_weak_pixels(const int32_t *src, int width, int height, const int32_t *gradient, int32_t *dst)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) return -1;
    const int bands = band_count(height);
    if (!column_arrays(width, bands)) {
        memcpy(dst, src, count * sizeof(int32_t));
        return -1;
    }
    box_rows(src, width, height, dst, 5, gradient, bands);
    return 1;
}

int relative_gradient(const int32_t *src, int width, int height, int32_t *out)
{
    size_t count = 0;
    int32_t *m = nullptr;
    if (checked_pixel_count(width, height, &count)) m = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
    if (!m) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    if (box_mean_positive(src, width, height, m, 9) != 1) {
        free(m);
        return -1;
    }
    const size_t w = size_t(width);
    // Each row reads the box means only: the rows are shared out over the cores.
    parallel_ranges(height, MIN_BAND_ROWS, [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; y++) {
            const int32_t *up = m + std::max<int64_t>(0, y - 1) * w;
            const int32_t *down = m + std::min<int64_t>(height - 1, y + 1) * w;
            const int32_t *row = m + y * w;
            for (int x = 0; x < width; x++) {
                const int32_t c = row[x];
                if (c <= 0) {
                    out[y * w + x] = 0;
                    continue;
                }
                const double gx = double(row[std::max(0, x - 1)]) - row[std::min(width - 1, x + 1)];
                const float gy = static_cast<float>(double(up[x]) - down[x]);
                const float gy2 = gy * gy;
                // With mean 1000, left minus right 30 and up minus down 40 this is 1000 * 50 /
                // 1000 = 50, just above STRONG_GRADIENT, so smooth_weak_pixels treats the pixel as
                // strong. The differences are not halved for their two-pixel span.
                out[y * w + x] = saturate_to_int32(1000.0 * std::sqrt(gx * gx + gy2) / std::fabs(double(c)));
            }
        }
    });
    free(m);
    return 1;
}

int local_background(const int32_t *src, int width, int height, int32_t *dst, double fraction, int mode)
{
    const float f = static_cast<float>(fraction);
    size_t n = 0;
    if (!checked_pixel_count(width, height, &n)) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    // With a fraction of 0 a correction changes nothing, so the estimate is skipped. Mode 0 is
    // exempt, since it returns the background and does not use the fraction.
    if (mode != 0 && f == 0.0f) {
        memcpy(dst, src, n * sizeof(int32_t));
        return 1;
    }
    if (estimate_local(src, width, height, dst) != 1) return -1;
    // src is read again after dst has received the background, so the two must be different
    // buffers. Any mode other than the two tested leaves the background in dst.
    if (mode == BACKGROUND_SUBTRACT) {
        for (size_t i = 0; i < n; i++)
            dst[i] = saturate_to_int32(static_cast<float>(src[i]) - static_cast<float>(dst[i]) * f);
    } else if (mode == BACKGROUND_DIVIDE) {
        double sum = 0;
        for (size_t i = 0; i < n; i++) sum += dst[i];
        // The fraction blends between no change and full division: mean 200 over a background of
        // 100 gives a factor of 2 at f = 1 and 1.5 at f = 0.5. Pixels whose background is not
        // positive keep their value.
        const double mean = sum / double(n);
        for (size_t i = 0; i < n; i++)
            dst[i] = dst[i] > 0 ? saturate_to_int32((f * (mean / dst[i] - 1.0) + 1.0) * src[i]) : src[i];
    }
    return 1;
}

int radial_background(const int32_t *src, int width, int height, int32_t *dst, double fraction, int mode)
{
    const float f = static_cast<float>(fraction);
    size_t n = 0;
    if (!checked_pixel_count(width, height, &n)) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    if (mode != 0 && f == 0.0f) {
        memcpy(dst, src, n * sizeof(int32_t));
        return 1;
    }
    // The beam centre must leave every pixel within the radial table; checked
    // before the (costly) local estimate, whose result would be thrown away.
    const double bx = saturate_to_int32(beam_x_px), by = saturate_to_int32(beam_y_px);
    // The distance from a point is largest at a corner of a rectangle, so four tests cover all
    // pixels even with the beam centre outside the image.
    const int64_t corners[4] = {radial_distance(bx, by, 0, 0), radial_distance(bx, by, width + 1.0, 0),
                                radial_distance(bx, by, 0, height + 1.0),
                                radial_distance(bx, by, width + 1.0, height + 1.0)};
    const int64_t rmax = *std::max_element(corners, corners + 4);
    if (rmax > RADIAL_MAX_RADIUS) {
        post_formatted("Radius Too Large: %d", int(std::min<int64_t>(rmax, INT32_MAX)));
        post_formatted("MAX_RAD = %d", RADIAL_MAX_RADIUS);
        post_formatted("Image = %d x %d pixels", width, height);
        post_formatted("Beam Center = %f,%f", beam_x_px, beam_y_px);
        return -1;
    }
    uint16_t *bins = static_cast<uint16_t *>(malloc(n * sizeof(uint16_t)));
    if (!bins) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    if (estimate_local(src, width, height, dst) != 1) {
        free(bins);
        return -1;
    }
    const size_t w = size_t(width);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            bins[y * w + x] =
                static_cast<uint16_t>(std::min<int64_t>(radial_distance(bx, by, x, y), RADIAL_MAX_RADIUS));

    constexpr int NBINS = RADIAL_MAX_RADIUS + 1;
    std::vector<int> cnt(NBINS);
    std::vector<double> sum(NBINS), mean(NBINS), sigma(NBINS), profile(NBINS);
    const int32_t *b = dst;  // the local background
    // Fills cnt and sum per ring from the positive background pixels that accept lets through. It
    // leaves mean and sigma alone, because the accept tests read them while it runs.
    auto accumulate_mean = [&](auto accept) {
        std::fill(cnt.begin(), cnt.end(), 0);
        std::fill(sum.begin(), sum.end(), 0.0);
        for (size_t i = 0; i < n; i++)
            if (b[i] > 0 && accept(bins[i], b[i])) {
                cnt[bins[i]]++;
                sum[bins[i]] += b[i];
            }
    };
    auto accumulate_sigma = [&](auto accept) {
        std::fill(cnt.begin(), cnt.end(), 0);
        std::fill(sum.begin(), sum.end(), 0.0);
        for (size_t i = 0; i < n; i++)
            if (b[i] > 0 && accept(bins[i], b[i])) {
                const double d = b[i] - mean[bins[i]];
                cnt[bins[i]]++;
                sum[bins[i]] += d * d;
            }
        // Sample deviation: 10, 12 and 14 about mean 12 give sqrt(8 / 2) = 2. A ring with fewer
        // than two pixels gets 0. sigma is written only after the scan, because accept may still
        // be reading the old values.
        for (int r = 0; r < NBINS; r++) sigma[r] = cnt[r] > 1 ? std::sqrt(sum[r] / (cnt[r] - 1)) : 0.0;
    };
    auto take_mean = [&](std::vector<double> &into) {
        for (int r = 0; r < NBINS; r++) into[r] = cnt[r] ? sum[r] / cnt[r] : 0.0;
    };
    auto any = [](int, int32_t) { return true; };
    auto below_8_sigma = [&](int r, int32_t v) { return v <= mean[r] + 8 * sigma[r]; };
    // The order matters because the tests see mean and sigma by reference. Pass 3 cuts with the
    // mean and sigma of all positive pixels; pass 4 uses the new mean but still the sigma of pass
    // 2; pass 5 keeps pixels within two of the new deviations, so a ring of mean 100 and sigma 5
    // averages the values 90 to 110.
    accumulate_mean(any);  // pass 1
    take_mean(mean);
    accumulate_sigma(any);           // pass 2
    accumulate_mean(below_8_sigma);  // pass 3
    take_mean(mean);
    accumulate_sigma(below_8_sigma);  // pass 4
    accumulate_mean([&](int r, int32_t v) { return mean[r] - 2 * sigma[r] <= v && v <= mean[r] + 2 * sigma[r]; });
    take_mean(profile);  // pass 5

    double total = 0;
    for (size_t i = 0; i < n; i++) total += profile[bins[i]];
    for (size_t i = 0; i < n; i++) {
        const double r = profile[bins[i]];
        if (mode == BACKGROUND_DIVIDE)
            dst[i] = r == 0.0 ? src[i] : saturate_to_int32(src[i] * (f * ((total / double(n)) / r - 1.0) + 1.0));
        else if (mode == BACKGROUND_SUBTRACT)
            dst[i] = src[i] > 0 ? saturate_to_int32(src[i] - f * r) : 0;
        else
            dst[i] = round_even_int32(r);
    }
    free(bins);
    return 1;
}

void divide_by_background(int32_t *dst, const int32_t *src, const int32_t *bg, int width, int height,
                          double fraction)
{
    size_t n = 0;
    if (!checked_pixel_count(width, height, &n)) return;
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += bg[i];
    double mean = sum / double(n);
    if (mean == 0.0) mean = 1.0;
    const float f = static_cast<float>(fraction);
    if (f == 0.0f) {
        if (dst != src) memmove(dst, src, n * sizeof(int32_t));
        return;
    }
    for (size_t i = 0; i < n; i++) {
        // A zero background cannot be divided by, so the pixel is copied. Each step uses only its
        // own index, which is what allows dst to be src.
        if (bg[i] == 0) {
            dst[i] = src[i];
        } else if (f == 1.0f) {
            dst[i] = round_even_int32(double(src[i]) * mean / bg[i]);
        } else {
            dst[i] = round_even_int32((f * (mean / bg[i] - 1.0) + 1.0) * src[i]);
        }
    }
}

void subtract_background(int32_t *dst, const int32_t *src, const int32_t *bg, int width, int height,
                         double fraction, int mode)
{
    size_t n = 0;
    if (!checked_pixel_count(width, height, &n)) return;
    const float f = static_cast<float>(fraction);
    if (f == 0.0f) {
        if (dst != src) memmove(dst, src, n * sizeof(int32_t));
        return;
    }
    if (mode == BACKGROUND_DIVIDE) {
        divide_by_background(dst, src, bg, width, height, static_cast<double>(f));
        return;
    }
    if (f == 1.0f) {
        // Full subtraction stays in integers, so large pixel values lose no units to float, which
        // holds every integer only up to 2^24. The 64-bit difference cannot overflow and is then
        // clamped to int32.
        for (size_t i = 0; i < n; i++) {
            const int64_t d = int64_t(src[i]) - bg[i];
            dst[i] = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(d, INT32_MIN), INT32_MAX));
        }
        return;
    }
    for (size_t i = 0; i < n; i++) {
        // The scaled background is rounded to float before the double subtraction. With bg 5 and f
        // 0.5, src 10 gives 7.5 and stores 8, while src 9 gives 6.5 and stores 6.
        const float scaled = static_cast<float>(bg[i]) * f;
        dst[i] = round_even_int32(double(src[i]) - double(scaled));
    }
}
