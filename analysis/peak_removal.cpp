// Peak removal and the robust box statistics it uses.
#include "analysis/peak_removal.h"

#include "analysis/peaksearch.h"
#include "analysis/spot_profile.h"
#include "analysis/statistics.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "common/safety.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int STATS_VALUES = PEAK_STATS_SIDE * PEAK_STATS_SIDE;
constexpr int FIT_MIN_SIDE = 11, FIT_GROW_LIMIT = 41, FIT_STEP = 10;
constexpr int FIT_MAX_SIDE = FIT_GROW_LIMIT + FIT_STEP;  // 51
constexpr double NO_FIT = 100.0;

// Nearest integer, halves to even, held in 64 bits (NaN gives 0).
int64_t round_even_int64(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(std::nearbyint(v));
}

// Keeps the values with |v - m| < d (in place); returns how many stay.
int clip_values(int32_t *v, int n, int64_t m, int64_t d)
{
    int k = 0;
    for (int i = 0; i < n; i++) {
        const int64_t diff = int64_t(v[i]) - m;
        if ((diff < 0 ? -diff : diff) < d) v[k++] = v[i];
    }
    return k;
}

// A pixel of a peak's spot and the background surface value that replaces it.
struct spot_pixel {
    int64_t index;
    int32_t value;
};

// The background surface of the box around one peak (growing the box until a
// surface fits, else the peak's ring background) and the pixels of its spot
// that the surface replaces. Reads src and the masked image only.
void fit_spot(const int32_t *src, const int32_t *work, int width, int height, const peak &pk,
              std::vector<spot_pixel> *spot)
{
    int32_t surface[FIT_MAX_SIDE * FIT_MAX_SIDE];
    int32_t residual_box[FIT_MAX_SIDE * FIT_MAX_SIDE];
    int mask[FIT_MAX_SIDE * FIT_MAX_SIDE];
    const int radius = std::min<int>(pk.radius, PEAK_RADIUS_CLASSES - 1);
    int s = std::min(std::max(4 * radius + 1, FIT_MIN_SIDE), FIT_GROW_LIMIT);
    const int fill = saturate_to_int32(pk.background + 0.5);
    const int xi = saturate_to_int32(pk.x), yi = saturate_to_int32(pk.y);
    double res = NO_FIT;
    fit_box_background(work, width, height, xi, yi, surface, s, s, &res, fill);
    while (res >= NO_FIT && s <= FIT_GROW_LIMIT) {
        s += FIT_STEP;
        fit_box_background(work, width, height, xi, yi, surface, s, s, &res, fill);
    }
    if (res >= NO_FIT) {
        s = 2 * radius + 1;
        const int32_t level = saturate_to_int32(pk.background);
        for (int i = 0; i < s * s; i++) surface[i] = level;
    }
    const int64_t x0 = int64_t(xi) - s / 2, y0 = int64_t(yi) - s / 2;
    extract_box(src, width, height, residual_box, s, s, saturate_to_int32(double(x0)),
                saturate_to_int32(double(y0)));
    for (int i = 0; i < s * s; i++)
        residual_box[i] =
            residual_box[i] > 0 ? saturate_to_int32(double(residual_box[i]) - surface[i]) : BOX_MISSING;
    if (find_peak_mask(residual_box, s, s, mask, 0) != 1) return;
    for (int j = 0; j < s; j++) {
        const int64_t y = y0 + j;
        if (y < 0 || y >= height) continue;
        for (int i = 0; i < s; i++) {
            const int64_t x = x0 + i;
            if (x < 0 || x >= width) continue;
            if (mask[j * s + i] == MASK_PEAK) spot->push_back({y * width + x, surface[j * s + i]});
        }
    }
}

}  // namespace

void mean_and_sigma(const int32_t *values, int n, double *mean, double *sigma)
{
    if (n < 1) {
        *mean = *sigma = 0.0;
        return;
    }
    if (n == 1) {
        *mean = values[0];
        *sigma = 0.0;
        return;
    }
    // Exact sums: n * sum of squares - sum^2 is never negative, so the
    // variance never is either (a single-precision form can go below zero).
    __int128 sum = 0, squares = 0;
    for (int i = 0; i < n; i++) {
        sum += values[i];
        squares += static_cast<__int128>(int64_t(values[i]) * values[i]);
    }
    const __int128 spread = squares * n - sum * sum;
    *mean = static_cast<double>(sum) / n;
    *sigma = std::sqrt(static_cast<double>(spread) / (static_cast<double>(n) * (n - 1)));
}

void robust_mean_sigma(const int32_t *values, int n, double *mean, double *sigma)
{
    *mean = *sigma = 0.0;
    if (n < 1) return;
    std::vector<int32_t> kept;
    kept.reserve(size_t(n));
    for (int i = 0; i < n; i++)
        if (values[i] > min_valid_value && values[i] < overload_value) kept.push_back(values[i]);
    int k = static_cast<int>(kept.size());
    if (k == 0) return;
    double m = 0, s = 0;
    for (int factor : {20, 10, 5, 2}) {
        mean_and_sigma(kept.data(), k, &m, &s);
        // Equal values: a clip at |v - m| < 0 would keep none of them and
        // make the mean of a level box 0; their mean is that level.
        if (s == 0) break;
        k = clip_values(kept.data(), k, round_even_int64(m), round_even_int64(factor * s));
        if (k == 0) return;
    }
    mean_and_sigma(kept.data(), k, &m, &s);
    while (s > 0 && std::fabs(m / s) < 4) {
        const int left = clip_values(kept.data(), k, round_even_int64(m), round_even_int64(s));
        if (left == 0) return;
        if (left == k) break;
        k = left;
        mean_and_sigma(kept.data(), k, &m, &s);
    }
    *mean = m;
    *sigma = s;
}

void mask_peaks(const int32_t *src, int width, int height, const peak *peaks, int count, int32_t *dst)
{
    int32_t box[STATS_VALUES];
    for (int p = 0; p < count; p++) {
        const int xc = saturate_to_int32(peaks[p].x + 0.5), yc = saturate_to_int32(peaks[p].y + 0.5);
        extract_box(src, width, height, box, PEAK_STATS_SIDE, PEAK_STATS_SIDE, xc - 24, yc - 24);
        double mean, sigma;
        robust_mean_sigma(box, STATS_VALUES, &mean, &sigma);
        const int half = peaks[p].strength > 100 ? 24 : 12;
        const int64_t t = saturate_to_int32(mean + 2 * sigma);
        for (int64_t y = std::max<int64_t>(0, int64_t(yc) - half);
             y <= std::min<int64_t>(height - 1, int64_t(yc) + half); y++)
            for (int64_t x = std::max<int64_t>(0, int64_t(xc) - half);
                 x <= std::min<int64_t>(width - 1, int64_t(xc) + half); x++) {
                const int64_t i = y * width + x;
                if (src[i] > t) dst[i] = -1;
            }
        mask_circle(dst, width, height, xc, yc, 1);
    }
}

int peak_radii(const int32_t *src, int width, int height, peak *peaks, int count)
{
    init_vesk_circles();
    long histogram[PEAK_RADIUS_CLASSES] = {0};
    int32_t box[STATS_VALUES];
    for (int p = 0; p < count; p++) {
        const int xc = saturate_to_int32(peaks[p].x + 0.5), yc = saturate_to_int32(peaks[p].y + 0.5);
        extract_box(src, width, height, box, PEAK_STATS_SIDE, PEAK_STATS_SIDE, xc - 24, yc - 24);
        double mean, sigma;
        robust_mean_sigma(box, STATS_VALUES, &mean, &sigma);
        const int64_t level = saturate_to_int32(mean);
        int radius = PEAK_RADIUS_CLASSES - 1;
        for (int r = 0; r < VESK_CIRCLE_COUNT && radius == PEAK_RADIUS_CLASSES - 1; r++) {
            int below = 0;
            for (int i = 0; i < vesk_ncircle[r]; i++) {
                const int64_t x = int64_t(xc) + vesk_circle[r][i].x, y = int64_t(yc) + vesk_circle[r][i].y;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const int32_t v = src[y * width + x];
                if (v > 0 && v < level && ++below == 2) {
                    radius = r;
                    break;
                }
            }
        }
        peaks[p].radius = static_cast<unsigned char>(radius);
        histogram[radius]++;
    }
    if (debug_mode) {
        fprintf(stderr, "Peak radii...\n");
        for (int r = 0; r < PEAK_RADIUS_CLASSES; r++) fprintf(stderr, "%d %ld\n", r, histogram[r]);
        int lo = -1, hi = -1;
        for (int r = 0; r < PEAK_RADIUS_CLASSES; r++)
            if (histogram[r]) {
                if (lo < 0) lo = r;
                hi = r;
            }
        fprintf(stderr, "Smallest Radius: %d\n", lo);
        fprintf(stderr, "Largest Radius: %d\n", hi);
    }
    double weighted = 0, total = 0;
    for (int r = 0; r < PEAK_RADIUS_CLASSES; r++)
        if (histogram[r] > 0) {
            weighted += double(r) * histogram[r];
            total += histogram[r];
        }
    const double average = total > 0 ? weighted / total : 1.0;
    fprintf(stderr, "Average Spot Radius: %1.1f pixels\n", average);
    return total > 0 ? static_cast<int>(average + 0.5) : 1;
}

int remove_peaks(const int32_t *src, int width, int height, int32_t *out)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    int32_t *work = static_cast<int32_t *>(malloc(count * sizeof(int32_t)));
    if (!work) {
        fprintf(stderr, "error: not enough memory\n");
        return -1;
    }
    peak *peaks = nullptr;
    const int n = dps_peaksearch_full(src, width, height, 0, 5.0, 5, 0, &peaks);
    if (!peaks) {  // the search could not allocate its list (and said so)
        free(work);
        return -1;
    }
    if (n > 0) peak_radii(src, width, height, peaks, n);

    // work = the image with the bright surroundings of every peak masked.
    memcpy(out, src, count * sizeof(int32_t));
    memcpy(work, src, count * sizeof(int32_t));
    if (n > 0) mask_peaks(work, width, height, peaks, n, out);
    memcpy(work, out, count * sizeof(int32_t));
    memcpy(out, src, count * sizeof(int32_t));

    // Each peak's surface and spot are found from work and src alone, so the
    // peaks are shared out over the cores (a spline of a large box costs far
    // more than a plane: one peak at a time); the spots then go into out in
    // the peaks' order, as one pass would write them.
    std::vector<std::vector<spot_pixel>> spots(size_t(n > 0 ? n : 0));
    std::atomic<bool> out_of_memory{false};
    parallel_items(n, [&](int64_t p) {
        try {
            fit_spot(src, work, width, height, peaks[p], &spots[size_t(p)]);
        } catch (const std::bad_alloc &) {
            out_of_memory = true;
        }
    });
    if (out_of_memory) {
        fprintf(stderr, "error: not enough memory\n");
        free(work);
        return -1;
    }
    for (const std::vector<spot_pixel> &spot : spots)
        for (const spot_pixel &q : spot) {
            int32_t &v = out[q.index];
            if (v > 0) v = q.value;
        }
    free(work);
    return 1;
}
