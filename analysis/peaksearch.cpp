// The peak search: a fast tile search and a full local-maximum search with
// ring-integrated spot strengths, ice-ring removal from the radial profile,
// close-pair removal and the peak files.
#include "analysis/peaksearch.h"

#include "analysis/statistics.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/parallel.h"
#include "common/image_record.h"
#include "common/output_file.h"
#include "common/safety.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

peak *peak_list = nullptr;
int peak_list_capacity = 0;
uint16_t ice_ring_mask[ICE_RING_RADII];
int ignore_ice_rings = 0;
int peak_files_written = 0;

namespace {

constexpr int RING_BOX = 49;  // ring-strength box side
constexpr int RING_BOX_PIXELS = RING_BOX * RING_BOX;
constexpr int RING_MAX_RADIUS = 24;
constexpr int ICE_MAX_RADIUS = 8192;
constexpr uint16_t NO_RADIUS = 0xFFFF;  // pixel beyond ICE_MAX_RADIUS

inline bool is_removed(const peak &p) { return p.strength == PEAK_REMOVED; }

inline void mark_removed(peak &p)
{
    p.y = PEAK_REMOVED;
    p.x = PEAK_REMOVED;
    p.strength = PEAK_REMOVED;
}

// A fresh list of PEAK_LIST_GROWTH records; false when memory runs out.
bool new_peak_list()
{
    free(peak_list);
    peak_list = static_cast<peak *>(malloc(sizeof(peak) * PEAK_LIST_GROWTH));
    peak_list_capacity = peak_list ? PEAK_LIST_GROWTH : 0;
    return peak_list != nullptr;
}

// Room for one more record at index count; false (after the message) when the
// list cannot grow.
bool room_for(int count)
{
    if (count < peak_list_capacity) return true;
    size_t bytes = sizeof(peak) * (static_cast<size_t>(peak_list_capacity) + PEAK_LIST_GROWTH);
    peak *grown = static_cast<peak *>(realloc(peak_list, bytes));
    if (!grown) {
        fprintf(stderr, "error: not enough memory for dps_peaksearch (%d spots).\n", count);
        return false;
    }
    peak_list = grown;
    peak_list_capacity += PEAK_LIST_GROWTH;
    return true;
}

// box_centroid weighs with the raw values, negative ones included, so a box
// whose values nearly cancel can put the centroid anywhere, even at infinity.
// Such a centroid is no position: the seed pixel stands instead.
void guarded_centroid(const int32_t *data, int width, int height, int x, int y, int box, double *cx, double *cy)
{
    double fx = x, fy = y;
    box_centroid(data, width, height, x, y, &fx, &fy, box, box);
    // Two passes can move a genuine centroid at most a box side from the seed.
    const double reach = box + 1.0;
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx - x) > reach || std::fabs(fy - y) > reach ||
        fx < 0.0 || fy < 0.0 || fx > width - 1 || fy > height - 1) {
        fx = x;
        fy = y;
    }
    *cx = fx;
    *cy = fy;
}

inline int32_t pixel_or_zero(const int32_t *data, int width, int height, int x, int y)
{
    return (x >= 0 && y >= 0 && x < width && y < height) ? data[static_cast<int64_t>(y) * width + x] : 0;
}

// ---- Fast search --------------------------------------------------------

int fast_search(const int32_t *data, int width, int height, double threshold, int spacing, int avoid_zero)
{
    const int step = spacing <= 4 ? 5 : 7;
    const int e = step == 5 ? 2 : 3;
    const double inner = step == 5 ? 9.0 : 25.0, border = step == 5 ? 16.0 : 24.0;
    const int cbox = spacing <= 4 ? std::max(spacing, 3) : std::min(spacing, 9);
    int count = 0;

    for (int y0 = 0; y0 < height - step; y0 += step) {
        for (int x0 = 0; x0 < width - step; x0 += step) {
            // Largest value of the tile: rows down, each row right to left,
            // only a strictly larger value replaces the best.
            int64_t best = static_cast<int64_t>(data[static_cast<int64_t>(y0) * width + x0]) - 1;
            int bx = x0, by = y0;
            for (int y = y0; y <= y0 + step; y++) {
                const int32_t *row = data + static_cast<int64_t>(y) * width;
                for (int x = x0 + step; x >= x0; x--)
                    if (row[x] > best) {
                        best = row[x];
                        bx = x;
                        by = y;
                    }
            }
            if (best <= 1 || bx == x0 || by == y0) continue;

            double cx, cy;
            guarded_centroid(data, width, height, bx, by, cbox, &cx, &cy);
            const int ix = static_cast<int>(cx + 0.5), iy = static_cast<int>(cy + 0.5);

            // Fixed measuring box, clipped to the image: border sum B against
            // the inner sum P, scaled by the unclipped pixel counts.
            const int r0 = std::max(iy - e, 0), r1 = std::min(iy + e, height - 1);
            const int c0 = std::max(ix - e, 0), c1 = std::min(ix + e, width - 1);
            int64_t b_sum = 0, p_sum = 0;
            int nsat = 0;
            for (int y = r0; y <= r1; y++) {
                const int32_t *row = data + static_cast<int64_t>(y) * width;
                const bool edge_row = y == r0 || y == r1;
                for (int x = c0; x <= c1; x++) {
                    const int32_t v = row[x];
                    if (v >= overload_value) nsat++;
                    if (edge_row || x == c0 || x == c1)
                        b_sum += v;
                    else
                        p_sum += v;
                }
            }
            const double b = static_cast<double>(b_sum) * inner / border;
            const double p = static_cast<double>(p_sum);
            const double root = std::sqrt(std::fabs(p + b));
            const double strength = root == 0.0 ? 0.0 : (p - b) / root;

            if (show_overload && nsat > 6) continue;
            if (!(strength > threshold)) continue;
            if (!is_local_max(data, width, height, ix, iy, 3)) continue;
            if (avoid_zero && near_bad_pixels(data, width, height, ix, iy)) continue;
            if (!room_for(count)) return count;
            peak &pk = peak_list[count++];
            pk.y = static_cast<float>(cy);
            pk.x = static_cast<float>(cx);
            pk.strength = static_cast<float>(strength);
            pk.background = 0.0f;
            pk.radius = 0;
        }
    }
    return count;
}

// ---- Full search helpers -------------------------------------------------

// v is at least every value of the cross of arm length half around (x, y);
// the caller keeps the cross inside the image.
inline bool is_cross_max(const int32_t *p, int64_t stride, int half)
{
    const int32_t v = *p;
    for (int k = 1; k <= half; k++) {
        if (p[k] > v || p[-k] > v) return false;
        if (p[k * stride] > v || p[-k * stride] > v) return false;
    }
    return true;
}

// 3 x 3 sum against the 16-pixel border of the 5 x 5 square; pixels outside
// the image count as 0.
double square_strength(const int32_t *data, int width, int height, int x, int y)
{
    int64_t s9 = 0, b16 = 0;
    if (x >= 2 && y >= 2 && x < width - 2 && y < height - 2) {
        for (int dy = -2; dy <= 2; dy++) {
            const int32_t *row = data + static_cast<int64_t>(y + dy) * width + x;
            if (dy == -2 || dy == 2) {
                b16 += static_cast<int64_t>(row[-2]) + row[-1] + row[0] + row[1] + row[2];
            } else {
                b16 += static_cast<int64_t>(row[-2]) + row[2];
                s9 += static_cast<int64_t>(row[-1]) + row[0] + row[1];
            }
        }
    } else {
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                const int32_t v = pixel_or_zero(data, width, height, x + dx, y + dy);
                if (dx < -1 || dx > 1 || dy < -1 || dy > 1)
                    b16 += v;
                else
                    s9 += v;
            }
    }
    const double s = static_cast<double>(s9);
    const double r = static_cast<double>(b16) * 9.0 * 0.0625;
    const double root = std::sqrt(std::fabs(s + r));
    return root == 0.0 ? 0.0 : (s - r) / root;
}

// The background level of the ring strength: the median of the valid values
// of the 49 x 49 box around (x, y) without its central 5 x 5, that is the
// value at rank (invalid + 2401) / 2 of the sorted box. Counting the values
// just above the smallest valid one finds that rank without sorting, since the
// median lies in the background; only a box whose median is far from its
// smallest value goes through a selection.
int ring_background(const int32_t *data, int width, int height, int x, int y)
{
    constexpr int BINS = 4096;
    // Zero between calls; one per thread, since spots are measured on several at once.
    thread_local uint16_t histogram[BINS];
    int32_t box[RING_BOX_PIXELS];
    extract_box(data, width, height, box, RING_BOX, RING_BOX, x - RING_BOX / 2, y - RING_BOX / 2);
    for (int r = 22; r <= 26; r++)
        for (int c = 22; c <= 26; c++) box[r * RING_BOX + c] = 0;

    int invalid = 0;
    int32_t lowest = INT32_MAX;
    for (int i = 0; i < RING_BOX_PIXELS; i++) {
        if (box[i] <= min_valid_value)
            invalid++;
        else if (box[i] < lowest)
            lowest = box[i];
    }
    int level;
    if (invalid == RING_BOX_PIXELS) {
        level = *std::max_element(box, box + RING_BOX_PIXELS);
    } else {
        const int wanted = (RING_BOX_PIXELS - invalid) / 2;  // rank among the valid values
        for (int i = 0; i < RING_BOX_PIXELS; i++) {
            const int64_t d = static_cast<int64_t>(box[i]) - lowest;
            if (box[i] > min_valid_value && d < BINS) histogram[d]++;
        }
        int64_t found = -1;
        for (int b = 0, below = 0; b < BINS; b++) {
            below += histogram[b];
            if (below > wanted) {
                found = lowest + static_cast<int64_t>(b);
                break;
            }
        }
        for (int i = 0; i < RING_BOX_PIXELS; i++) {
            const int64_t d = static_cast<int64_t>(box[i]) - lowest;
            if (box[i] > min_valid_value && d < BINS) histogram[d] = 0;
        }
        if (found >= 0) {
            level = static_cast<int>(found);
        } else {
            const int rank = invalid + wanted;
            std::nth_element(box, box + rank, box + RING_BOX_PIXELS);
            level = box[rank];
        }
    }
    return level <= 0 ? 1 : level;
}

double ring_integrate(const int32_t *data, int width, int height, int x, int y, float *background,
                      bool with_saturation, int saturation_level, int *saturated)
{
    if (saturated) *saturated = 0;
    if (!data || x < 0 || y < 0 || x >= width || y >= height) {
        if (background) *background = 0.0f;
        return 0.0;
    }
    if (!vesk_circle[0]) init_vesk_circles();

    const int bg = ring_background(data, width, height, x, y);
    if (background) *background = static_cast<float>(bg);

    // Whole-ring sums can pass 2^31 on bright spots: 64 bits.
    int64_t sum = 0, n = 0;
    int nsat = 0;
    double previous_mean = 0.0;
    for (int r = 0; r <= RING_MAX_RADIUS; r++) {
        const XPoint *points = vesk_circle[r];
        const int npoints = vesk_ncircle[r];
        int64_t ring_sum = 0, ring_n = 0;
        bool stop = false;
        for (int i = 0; i < npoints; i++) {
            const int px = x + points[i].x, py = y + points[i].y;
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            const int32_t v = data[static_cast<int64_t>(py) * width + px];
            if (v <= min_valid_value) continue;
            if (with_saturation && v >= saturation_level) nsat++;
            if (v < bg) {
                if (with_saturation) {
                    // The ring up to and including this point still counts.
                    sum += ring_sum + v;
                    n += ring_n + 1;
                }
                stop = true;
                break;
            }
            ring_sum += v;
            ring_n++;
        }
        if (stop) break;
        sum += ring_sum;
        n += ring_n;
        const double mean = ring_n ? static_cast<double>(ring_sum) / ring_n : 0.0;
        if (r > 0 && mean > previous_mean) break;
        previous_mean = mean;
    }
    if (saturated) *saturated = nsat;
    if (n == 0) return 0.0;
    const double s = static_cast<double>(sum), b = static_cast<double>(bg) * static_cast<double>(n);
    const double root = std::sqrt(std::fabs(s + b));
    return root == 0.0 ? 0.0 : (s - b) / root;
}

// Close pairs among the refined spots of the full search, in list order; the
// scan for i stops at the first later spot more than 2 s rows further down.
void remove_refined_pairs(peak *list, int count, int s)
{
    for (int i = 0; i < count; i++) {
        if (is_removed(list[i])) continue;
        for (int j = i + 1; j < count; j++) {
            if (is_removed(list[j])) continue;
            if (list[j].y - list[i].y > 2 * s) break;
            if (std::fabs(list[i].y - list[j].y) < s && std::fabs(list[i].x - list[j].x) < s) {
                if (list[i].strength <= list[j].strength) {
                    mark_removed(list[i]);
                    break;
                }
                mark_removed(list[j]);
            }
        }
    }
}

// A local maximum of the full search before the merge: pixel and strength.
struct spot_candidate {
    int x, y;
    float strength;
};

// Rows searched by one task at least.
constexpr int ROWS_PER_BAND = 64;

// The local maxima of the cross of arm length half in rows first..last-1 that
// pass the 5 x 5 square test, in raster order.
void find_candidates(const int32_t *data, int width, int height, int half, int avoid_zero, int first, int last,
                     std::vector<spot_candidate> *out)
{
    const int64_t stride = width;
    for (int y = first; y < last; y++) {
        const int32_t *row = data + y * stride;
        for (int x = half; x < width - half; x++) {
            if (row[x] <= 1 || !is_cross_max(row + x, stride, half)) continue;
            if (avoid_zero && near_bad_pixels(data, width, height, x, y)) continue;
            const double strength = square_strength(data, width, height, x, y);
            if (strength < 1.2) continue;
            out->push_back({x, y, static_cast<float>(strength)});
        }
    }
}

// Spots measured by one task of the refinement.
constexpr int64_t SPOTS_PER_TASK = 64;

// One spot of the full search: centroid, then the ring strength at the
// rounded centroid; a weak or saturated spot is marked removed.
void refine_spot(const int32_t *data, int width, int height, int cbox, double min_isigma, int saturation_test,
                 peak &p)
{
    double cx, cy;
    guarded_centroid(data, width, height, static_cast<int>(p.x), static_cast<int>(p.y), cbox, &cx, &cy);
    p.x = static_cast<float>(cx);
    p.y = static_cast<float>(cy);
    const int ix = static_cast<int>(p.x + 0.5f), iy = static_cast<int>(p.y + 0.5f);
    float bg = 0.0f;
    int nsat = 0;
    const double strength = saturation_test == 1
                                ? ring_strength_sat(data, width, height, ix, iy, &bg, overload_value, &nsat)
                                : ring_strength(data, width, height, ix, iy, &bg);
    p.background = bg;
    if (strength <= min_isigma || (show_overload && nsat > 4))
        mark_removed(p);
    else
        p.strength = static_cast<float>(strength);
}

int compact_peaks(peak *list, int count)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (!is_removed(list[i])) list[kept++] = list[i];
    return kept;
}

}  // namespace

void remove_ice_ring_peaks(peak *list, int count)
{
    fprintf(stderr, "Beam Center (used for ice ring removal): %1.2f %1.2f\n", beam_x_px, beam_y_px);
    for (int i = 0; i < count; i++) {
        if (is_removed(list[i])) continue;
        const double dx = beam_x_px - list[i].x, dy = beam_y_px - list[i].y;
        const double r = std::sqrt(dx * dx + dy * dy) + 0.5;
        if (!(r < ICE_MAX_RADIUS)) continue;  // also NaN
        if (ice_ring_mask[static_cast<int>(r)]) mark_removed(list[i]);
    }
}

// ---- Tests and strengths -------------------------------------------------

int near_bad_pixels(const int32_t *data, int width, int height, int x, int y)
{
    if (x < 6 || x >= width - 6 || y < 6 || y >= height - 6) return 1;
    const int64_t stride = width;
    for (int yy = y - 5; yy <= y + 5; yy++) {
        for (int xx = x - 5; xx <= x + 5; xx++) {
            const int32_t *p = data + yy * stride + xx;
            if (*p > min_valid_value) continue;
            // The square stays 6 pixels inside the image, so its neighbours exist.
            int bad = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if ((dx || dy) && p[dy * stride + dx] <= min_valid_value) bad++;
            if (bad >= 2) return 1;
        }
    }
    return 0;
}

int is_local_max(const int32_t *data, int width, int height, int x, int y, int half)
{
    if (x < half || y < half || x >= width - half || y >= height - half) return 0;
    const int64_t stride = width;
    const int32_t *centre = data + y * stride + x;
    const int32_t v = *centre;
    for (int k = -half; k <= half; k++) {
        // Top and bottom rows, then the left and right columns between them.
        if (centre[-half * stride + k] > v || centre[half * stride + k] > v) return 0;
        if (k != -half && k != half && (centre[k * stride - half] > v || centre[k * stride + half] > v)) return 0;
    }
    return 1;
}

double ring_strength(const int32_t *data, int width, int height, int x, int y, float *background)
{
    return ring_integrate(data, width, height, x, y, background, false, 0, nullptr);
}

double ring_strength_sat(const int32_t *data, int width, int height, int x, int y, float *background,
                         int saturation_level, int *saturated)
{
    return ring_integrate(data, width, height, x, y, background, true, saturation_level, saturated);
}

void float_mean_and_sigma(const float *values, int count, float *sigma, float *mean)
{
    if (count < 2) {
        if (sigma) *sigma = 0.0f;
        return;
    }
    float sum = 0.0f;
    for (int i = 0; i < count; i++) sum += values[i];
    const float m = sum / count;
    float squares = 0.0f;
    for (int i = 0; i < count; i++) squares += (values[i] - m) * (values[i] - m);
    if (mean) *mean = m;
    if (sigma) *sigma = std::sqrt(squares / (count - 1));
}

int compare_peaks(const void *a, const void *b)
{
    const float sa = static_cast<const peak *>(a)->strength, sb = static_cast<const peak *>(b)->strength;
    if (sb > sa) return 1;
    if (sa > sb) return -1;
    return 0;
}

// ---- Ice rings -----------------------------------------------------------

void find_ice_rings(const int32_t *data, int width, int height)
{
    memset(ice_ring_mask, 0, sizeof ice_ring_mask);
    if (!data || width <= 0 || height <= 0) return;
    const double bx = saturate_to_int32(beam_x_px), by = saturate_to_int32(beam_y_px);

    auto rounded_length = [](double a, double b) { return saturate_to_int32(std::sqrt(a * a + b * b) + 0.5); };
    const int corners[4] = {rounded_length(bx - 1, by - 1), rounded_length(bx - width - 2, by - height - 2),
                            rounded_length(bx - 1, by - height - 2), rounded_length(bx - width - 2, by - 1)};
    const int rmax = *std::max_element(corners, corners + 4);
    int n;
    if (rmax <= ICE_MAX_RADIUS) {
        n = rmax - 10;
    } else {
        fprintf(stderr, "WARNING: Radius Too Large: %d, Using: %d\n", rmax, ICE_MAX_RADIUS);
        fprintf(stderr, "WARNING: Check the Beam Center (Edit->Settings)\n");
        fprintf(stderr, "WARNING: Beam Center: %f,%f\n", beam_x_px, beam_y_px);
        n = ICE_MAX_RADIUS - 10;
    }

    // Radius of every pixel, computed once for the five passes (on the fly
    // when the buffer cannot be had).
    size_t npix = 0;
    const size_t bytes = checked_pixel_count(width, height, &npix)
                             ? checked_bytes(static_cast<int64_t>(npix), sizeof(uint16_t))
                             : 0;
    uint16_t *radius = bytes ? static_cast<uint16_t *>(malloc(bytes)) : nullptr;
    auto radius_at = [&](int c, double dy2) -> int {
        const double dx = bx - c;
        const double r = std::sqrt(dx * dx + dy2) + 0.5;
        return r < ICE_MAX_RADIUS + 1 ? static_cast<int>(r) : NO_RADIUS;
    };
    if (radius) {
        for (int row = 0; row < height; row++) {
            const double dy = by - row, dy2 = dy * dy;
            uint16_t *out = radius + static_cast<size_t>(row) * width;
            for (int c = 0; c < width; c++) out[c] = static_cast<uint16_t>(radius_at(c, dy2));
        }
    }
    auto each_pixel = [&](auto &&visit) {
        for (int row = 0; row < height; row++) {
            const int32_t *values = data + static_cast<size_t>(row) * width;
            const uint16_t *radii = radius ? radius + static_cast<size_t>(row) * width : nullptr;
            const double dy = by - row, dy2 = dy * dy;
            for (int c = 0; c < width; c++) {
                const int32_t v = values[c];
                if (v == 0) continue;
                const int r = radii ? radii[c] : radius_at(c, dy2);
                if (r > ICE_MAX_RADIUS) continue;
                visit(r, static_cast<float>(v));
            }
        }
    };

    std::vector<int> count(ICE_RING_RADII, 0), count2(ICE_RING_RADII, 0);
    std::vector<float> sum(ICE_RING_RADII, 0.0f), mean(ICE_RING_RADII, 0.0f), sigma(ICE_RING_RADII, 0.0f);
    std::vector<float> mean2(ICE_RING_RADII, 0.0f), sigma2(ICE_RING_RADII, 0.0f);
    std::vector<float> profile(ICE_RING_RADII, 0.0f);

    each_pixel([&](int r, float v) {
        count[r]++;
        sum[r] += v;
    });
    for (int r = 0; r < ICE_RING_RADII; r++) mean[r] = count[r] ? sum[r] / count[r] : 0.0f;
    std::fill(sum.begin(), sum.end(), 0.0f);
    each_pixel([&](int r, float v) { sum[r] += (v - mean[r]) * (v - mean[r]); });
    for (int r = 0; r < ICE_RING_RADII; r++) sigma[r] = count[r] >= 2 ? std::sqrt(sum[r] / (count[r] - 1)) : 0.0f;

    // Again without the outliers beyond 8 sigma, then the profile within 4.
    std::fill(sum.begin(), sum.end(), 0.0f);
    each_pixel([&](int r, float v) {
        if (v > mean[r] - 8 * sigma[r] && v < mean[r] + 8 * sigma[r]) {
            count2[r]++;
            sum[r] += v;
        }
    });
    for (int r = 0; r < ICE_RING_RADII; r++) mean2[r] = count2[r] ? sum[r] / count2[r] : 0.0f;
    std::fill(sum.begin(), sum.end(), 0.0f);
    each_pixel([&](int r, float v) {
        if (v > mean[r] - 8 * sigma[r] && v < mean[r] + 8 * sigma[r]) sum[r] += (v - mean2[r]) * (v - mean2[r]);
    });
    for (int r = 0; r < ICE_RING_RADII; r++)
        sigma2[r] = count2[r] >= 2 ? std::sqrt(sum[r] / (count2[r] - 1)) : 0.0f;
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::fill(count.begin(), count.end(), 0);
    each_pixel([&](int r, float v) {
        if (v > mean2[r] - 4 * sigma2[r] && v < mean2[r] + 4 * sigma2[r]) {
            count[r]++;
            sum[r] += v;
        }
    });
    for (int r = 0; r < ICE_RING_RADII; r++) profile[r] = count[r] ? sum[r] / count[r] : 0.0f;
    free(radius);

    if (n < 1) return;
    std::vector<float> gradient(n), gmean(n, 0.0f), gsigma(n, 0.0f), window;
    for (int i = 0; i < n; i++) gradient[i] = profile[i + 1] - profile[i];

    // Local mean and spread of the gradient over a window of a fifth of the
    // radii, the second time without the values beyond 2 sigma.
    const int span = n / 5;
    window.reserve(std::max(span, 1));
    for (int i = 0; i < n; i++) {
        if (span == 0) {
            gsigma[i] = 1.0f;
            continue;
        }
        const int lo = std::max(i - span / 2, 0), hi = std::min(i - span / 2 + span - 1, n - 1);
        const int cnt = hi >= lo ? hi - lo + 1 : 0;
        float_mean_and_sigma(cnt ? &gradient[lo] : nullptr, cnt, &gsigma[i], &gmean[i]);
        if (gsigma[i] == 0.0f) {
            gsigma[i] = 1.0f;
            continue;
        }
        window.clear();
        for (int k = lo; k <= hi; k++)
            if (std::fabs((gradient[k] - gmean[i]) / gsigma[i]) < 2) window.push_back(gradient[k]);
        float_mean_and_sigma(window.data(), static_cast<int>(window.size()), &gsigma[i], &gmean[i]);
    }

    auto outlier = [&](int i) { return std::fabs((gradient[i] - gmean[i]) / gsigma[i]) > 3; };
    for (int i = 0; i + 2 < n; i++) {
        if (gsigma[i] == 0 || gsigma[i + 1] == 0 || gsigma[i + 2] == 0) continue;
        if (!outlier(i) || !outlier(i + 1) || !outlier(i + 2)) continue;
        for (int r = std::max(i - 9, 0); r <= std::min(i + 11, ICE_MAX_RADIUS - 1); r++) ice_ring_mask[r] = 1;
    }

    if (debug_mode) {
        printf("\n\"Radial Data\"\n");
        for (int r = 0; r <= n; r++) printf("%d %f\n", r, profile[r]);
        printf("\n\"Gradient\"\n");
        for (int i = 0; i < n; i++) printf("%d %f\n", i, gradient[i]);
        printf("\n\"Sigma of Gradient\"\n");
        for (int i = 0; i < n; i++) printf("%d %f\n", i, gsigma[i]);
        printf("\n\"I/Sigma of Gradient\"\n");
        for (int i = 0; i < n; i++) printf("%d %f\n", i, (gradient[i] - gmean[i]) / gsigma[i]);
        printf("\n\"Ignored radii\"\n");
        for (int i = 0; i < n; i++) printf("%d %d\n", i, 10 * ice_ring_mask[i]);
        fflush(stdout);
    }
}

// ---- Close pairs ---------------------------------------------------------

void remove_close_peaks(peak *list, int count, double spacing)
{
    if (!list || count < 2 || !(spacing > 0)) return;

    // Spots go into square cells at least spacing wide, so that every partner
    // of a spot lies in its own or a neighbouring cell. Each spot then meets
    // only its near partners, in list order, as the pairwise scan would.
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    int active = 0;
    for (int i = 0; i < count; i++) {
        if (is_removed(list[i]) || !std::isfinite(list[i].x) || !std::isfinite(list[i].y)) continue;
        if (active == 0) {
            minx = maxx = list[i].x;
            miny = maxy = list[i].y;
        } else {
            minx = std::min(minx, double(list[i].x));
            maxx = std::max(maxx, double(list[i].x));
            miny = std::min(miny, double(list[i].y));
            maxy = std::max(maxy, double(list[i].y));
        }
        active++;
    }
    if (active < 2) return;
    double cell = spacing;
    auto cells_along = [&](double extent) { return std::min(extent / cell, 1e9) + 1; };
    while (cells_along(maxx - minx) * cells_along(maxy - miny) > 4.0 * active + 64) cell *= 2;
    const int ncx = static_cast<int>(cells_along(maxx - minx)), ncy = static_cast<int>(cells_along(maxy - miny));
    auto cell_x = [&](double x) { return std::min(std::max(static_cast<int>((x - minx) / cell), 0), ncx - 1); };
    auto cell_y = [&](double y) { return std::min(std::max(static_cast<int>((y - miny) / cell), 0), ncy - 1); };

    std::vector<int> start(static_cast<size_t>(ncx) * ncy + 1, 0), members(active), home(count, -1);
    for (int i = 0; i < count; i++) {
        if (is_removed(list[i]) || !std::isfinite(list[i].x) || !std::isfinite(list[i].y)) continue;
        home[i] = cell_y(list[i].y) * ncx + cell_x(list[i].x);
        start[home[i] + 1]++;
    }
    for (size_t c = 1; c < start.size(); c++) start[c] += start[c - 1];
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int i = 0; i < count; i++)
            if (home[i] >= 0) members[fill[home[i]]++] = i;  // ascending within each cell
    }

    std::vector<int> near;
    for (int i = 0; i < count; i++) {
        if (home[i] < 0 || is_removed(list[i])) continue;
        const double xi = list[i].x, yi = list[i].y;
        const int hx = home[i] % ncx, hy = home[i] / ncx;
        near.clear();
        for (int cy = std::max(hy - 1, 0); cy <= std::min(hy + 1, ncy - 1); cy++)
            for (int cx = std::max(hx - 1, 0); cx <= std::min(hx + 1, ncx - 1); cx++) {
                const int c = cy * ncx + cx;
                for (int m = start[c]; m < start[c + 1]; m++) {
                    const int j = members[m];
                    if (j <= i || is_removed(list[j])) continue;
                    if (std::fabs(yi - double(list[j].y)) < spacing && std::fabs(xi - double(list[j].x)) < spacing)
                        near.push_back(j);
                }
            }
        std::sort(near.begin(), near.end());
        for (int j : near) {
            if (list[i].strength > list[j].strength) {
                mark_removed(list[j]);
            } else {
                mark_removed(list[i]);
                break;
            }
        }
    }
}

// ---- Output --------------------------------------------------------------

namespace {

// Reports a peak file that could not be created or written, as perror does.
void report_unwritable(const char *name, int error)
{
    fprintf(stderr, "error: can not write %s\n", name);
    fprintf(stderr, "%s: %s\n", name, strerror(error));
}

}  // namespace

int write_peak_files(const peak *list, int n)
{
    // Each file is put in place whole, as every other output (through the
    // user's link under its name, into a FIFO or a file of several names).
    static const char *const peak_file = "peaks.file";
    static const char *const vsk_file = "peaks.vsk";
    const bool written = write_whole_output(peak_file, [&](FILE *f) {
        fprintf(f, "DPS-PF A1.0\n");
        for (int i = 0; i < n; i++)
            if (list[i].y > 0 && list[i].x > 0) fprintf(f, "%1.2f %1.2f\n", list[i].y, list[i].x);
    });
    if (!written) {
        report_unwritable(peak_file, errno);
        return 0;
    }
    if (peaks_vsk == 1) {
        const bool vsk_written = write_whole_output(vsk_file, [&](FILE *f) {
            for (int i = 0; i < n; i++)
                if (list[i].y > 0 && list[i].x > 0)
                    fprintf(f, "%1.2f %1.2f %1.2f\n", list[i].x, list[i].y, list[i].strength);
        });
        if (!vsk_written) {
            report_unwritable(vsk_file, errno);
            return 0;
        }
    }
    return 1;
}

// ---- The searches --------------------------------------------------------

int dps_peaksearch_full(const int32_t *data, int width, int height, int max_peaks, double min_isigma,
                        int min_spacing, int saturation_test, peak **out, const peak_search_switches &switches)
{
    const int avoid_zero = switches.avoid_zero_pixels ? 1 : 0;
    int s = min_spacing, half, cbox;
    if (s <= 2) {
        half = 1;
        cbox = 3;
        s = 2;
    } else {
        half = s - 1;
        cbox = std::min(s, 9);
    }
    if (!new_peak_list()) {
        fprintf(stderr, "error: not enough memory for dps_peaksearch.\n");
        return 0;
    }
    if (out) *out = peak_list;
    if (!data || width <= 0 || height <= 0) return 0;

    // Local maxima of the cross, tested against the 5 x 5 square: each band of
    // rows is searched on its own core. The candidates are then merged in
    // raster order with the spots already found within s pixels.
    const int first_row = half, rows = height - 2 * half;
    const int bands = rows > 0 ? std::max(1, std::min(parallel_threads(), rows / ROWS_PER_BAND)) : 0;
    std::vector<std::vector<spot_candidate>> found(static_cast<size_t>(bands));
    std::atomic<bool> out_of_memory{false};
    parallel_ranges(bands, 1, [&](int64_t b0, int64_t b1) {
        try {
            for (int64_t b = b0; b < b1; b++)
                find_candidates(data, width, height, half, avoid_zero, int(first_row + int64_t(rows) * b / bands),
                                int(first_row + int64_t(rows) * (b + 1) / bands), &found[size_t(b)]);
        } catch (const std::bad_alloc &) {
            out_of_memory = true;
        }
    });
    if (out_of_memory) {
        fprintf(stderr, "error: not enough memory for dps_peaksearch.\n");
        return 0;
    }
    int count = 0;
    bool full = false;
    for (const std::vector<spot_candidate> &band : found) {
        for (const spot_candidate &c : band) {
            const float fx = static_cast<float>(c.x), fy = static_cast<float>(c.y), fs = c.strength;
            bool append = true;
            for (int j = count - 1; j >= 0; j--) {
                peak &p = peak_list[j];
                if (std::fabs(fy - p.y) >= s) break;
                if (std::fabs(fx - p.x) < s) {
                    if (fs > p.strength) {
                        p.y = fy;
                        p.x = fx;
                        p.strength = fs;
                    }
                    append = false;
                    break;
                }
            }
            if (!append) continue;
            if (!room_for(count)) {
                full = true;
                break;
            }
            peak &p = peak_list[count++];
            p.y = fy;
            p.x = fx;
            p.strength = fs;
            p.background = 0.0f;
            p.radius = 0;
        }
        if (full) break;
    }
    if (out) *out = peak_list;
    if (count == 0) return 0;

    // Refinement: centroid, then the ring strength at the rounded centroid.
    // Each spot is measured on its own, so the spots are shared out over the
    // cores; the circle tables are made first, once.
    if (!vesk_circle[0]) init_vesk_circles();
    parallel_ranges(count, SPOTS_PER_TASK, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; i++)
            refine_spot(data, width, height, cbox, min_isigma, saturation_test, peak_list[i]);
    });
    // Removed spots take no part in the pairs: drop them first, which leaves
    // fewer entries to walk past.
    count = compact_peaks(peak_list, count);
    remove_refined_pairs(peak_list, count, s);
    count = compact_peaks(peak_list, count);
    sort_elements(peak_list, static_cast<size_t>(count), sizeof(peak), compare_peaks);
    return count;
}

int dps_peaksearch(const int32_t *data, int width, int height, int max_peaks, double min_isigma, int min_spacing,
                   const peak_search_switches &switches)
{
    peak_files_written = 0;
    if (!new_peak_list()) {
        fprintf(stderr, "error: not enough memory for dps_peaksearch.\n");
        return 0;
    }
    if (!data || width <= 0 || height <= 0) {
        fprintf(stderr, "error: no image for dps_peaksearch.\n");
        return 0;
    }

    ignore_ice_rings = switches.ignore_ice_rings ? 1 : 0;
    const bool fast = switches.fast;
    const int avoid_zero = switches.avoid_zero_pixels ? 1 : 0;

    int count;
    if (!fast) {
        count = dps_peaksearch_full(data, width, height, max_peaks, min_isigma, min_spacing, 1, nullptr, switches);
        if (!peak_list) return 0;
        if (ignore_ice_rings) find_ice_rings(data, width, height);
    } else {
        if (debug_mode) {
            fprintf(stderr, "fast_peak_search=%d\n", 1);
            fprintf(stderr, "avoid_zero_pixels=%d\n", avoid_zero ? 1 : 0);
            fprintf(stderr, "ignore_ice_rings=%d\n", ignore_ice_rings ? 1 : 0);
        }
        const double threshold = min_isigma > 0 ? min_isigma : 1.0;
        if (ignore_ice_rings) find_ice_rings(data, width, height);
        count = fast_search(data, width, height, threshold, min_spacing, avoid_zero);
    }

    if (ignore_ice_rings) remove_ice_ring_peaks(peak_list, count);
    if (min_spacing > 0) remove_close_peaks(peak_list, count, min_spacing);
    sort_elements(peak_list, static_cast<size_t>(count), sizeof(peak), compare_peaks);

    const int n = (max_peaks > 0 && count >= max_peaks) ? max_peaks : count;
    if (!write_peak_files(peak_list, n)) return 0;
    peak_files_written = 1;
    return n;
}
