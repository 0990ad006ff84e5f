// Statistics, spot strength and geometry.
#include "analysis/statistics.h"

#include "common/program_end.h"
#include "common/sorting.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/points.h"
#include "imagedisplay/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

// Turns raw 32-bit pixels into numbers: extremes, mean and spread of a frame, the strength and
// centroid of a spot, and the resolution at an offset from the beam. Pixels and sizes come from
// the caller, while detector geometry, display modes and the default centroid box are read from
// globals. image_sigma serves both the frame statistics and the background estimate of the 19 x 19
// spot strength. Inputs that allow no result mostly give 0 rather than an error. The circle tables
// are null until init_vesk_circles has run, so it has to come before their first use.
XPoint *vesk_circle[VESK_CIRCLE_COUNT];
int vesk_ncircle[VESK_CIRCLE_COUNT];
float cached_image_sigma = 0.0f;

// The result is set to 0 before the other checks, so each early return leaves a defined value.
// With valid values 2, 4 and 6: n = 3, S = 12, Q = 56, spread = 168 - 144 = 24, variance = 24 / (3
// * 2) = 4 and sigma = 2.
void image_sigma(const int32_t *values, int64_t count, float *sigma)
{
    if (!sigma) return;
    *sigma = 0.0f;
    if (!values || count <= 1) return;

    // Exact sums: S fits 64 bits (2^28 pixels of at most 2^31), Q needs 128.
    // n*Q - S*S is then exact and never negative, so a flat image gives 0,
    // not the NaN of a cancellation in double.
    const int32_t floor_value = min_valid_value;
    int64_t n = 0, s = 0;
    __int128 q = 0;
    for (int64_t i = 0; i < count; i++) {
        const int64_t v = values[i];
        // The comparison is strict: a pixel equal to the floor is left out too.
        if (v > floor_value) {
            n++;
            s += v;
            // The square of a 32-bit value is at most 2^62, so the product fits 64 bits; only the
            // running sum needs 128.
            q += v * v;
        }
    }
    if (n <= 1) return;
    const __int128 spread = static_cast<__int128>(n) * q - static_cast<__int128>(s) * s;
    const double variance = static_cast<double>(spread) / (static_cast<double>(n) * static_cast<double>(n - 1));
    *sigma = static_cast<float>(std::sqrt(variance > 0.0 ? variance : 0.0));
}

// The pass after every load. Written so that the vectorizer turns it into
// packed min, max and widening adds: it then runs at the speed of one read of
// the frame (the default -O2 cost model leaves such reductions scalar).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
static void
min_max_sum(const int32_t *data, int64_t count, int *min_value, int *max_value, int64_t *total)
{
    // Reads the first pixel unconditionally, so the caller must pass at least one.
    int32_t lo = data[0], hi = data[0];
    int64_t sum = 0;
    for (int64_t i = 0; i < count; i++) {
        const int32_t v = data[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
    }
    *min_value = lo;
    *max_value = hi;
    *total = sum;
}

void image_statistics(const int32_t *data, int64_t count, int *min_value, int *max_value, float *mean,
                      float *sigma)
{
    int lo = 0, hi = 0;
    float average = 0.0f;
    // *sigma is an input as well as an output and is read here before anything writes it: a caller
    // must set it, to non-zero to ask for the computation or to 0 to skip it.
    const bool want_sigma = sigma && *sigma != 0.0f;
    if (!data || count <= 0) {
        if (min_value) *min_value = 0;
        if (max_value) *max_value = 0;
        if (mean) *mean = 0.0f;
        if (sigma) *sigma = 0.0f;
        return;
    }

    int64_t sum = 0;
    lo = hi = data[0];
    if (!verbose_mode) {
        // On the machine's cores, each part of the frame on its own; the sum
        // is exact in 64 bits, so the parts add up to one pass's result.
        const int64_t parts = std::min<int64_t>(parallel_threads(), std::max<int64_t>(count >> 20, 1));
        // Each part starts from the first pixel's value, a real member of the frame, so a part
        // that gets no pixels cannot distort the combined extremes. The part count allows one per
        // 2^20 pixels: a frame of 3,000,000 gets at most 2, a small one is done in a single pass.
        std::vector<int> part_lo(size_t(parts), lo), part_hi(size_t(parts), hi);
        std::vector<int64_t> part_sum(size_t(parts), 0);
        parallel_ranges(parts, 1, [&](int64_t first, int64_t last) {
            for (int64_t k = first; k < last; k++) {
                // Neighbouring parts share their boundary, so no pixel is skipped or counted
                // twice: 10 pixels in 3 parts give 0-3, 3-6 and 6-10, the end excluded. Part k
                // writes only slot k of the result vectors, so no locking is needed.
                const int64_t begin = count * k / parts, end = count * (k + 1) / parts;
                if (end > begin)
                    min_max_sum(data + begin, end - begin, &part_lo[size_t(k)], &part_hi[size_t(k)],
                                &part_sum[size_t(k)]);
            }
        });
        for (int64_t k = 0; k < parts; k++) {
            lo = std::min(lo, part_lo[size_t(k)]);
            hi = std::max(hi, part_hi[size_t(k)]);
            sum += part_sum[size_t(k)];
        }
    } else {
        int64_t lo_at = 0, hi_at = 0, minus1 = 0, minus2 = 0;
        for (int64_t i = 0; i < count; i++) {
            const int32_t v = data[i];
            // Strict comparisons keep the first position of a repeated extreme; the start index 0
            // matches the initial lo and hi.
            if (v < lo) {
                lo = v;
                lo_at = i;
            }
            if (v > hi) {
                hi = v;
                hi_at = i;
            }
            minus1 += v == -1;
            minus2 += v == -2;
            sum += v;
        }
        // Without a known width the positions are plain indices.
        const int64_t w = image_width > 0 ? image_width : count;
        post_formatted("MinI: %d at %d,%d\nMaxI: %d at %d,%d", lo, static_cast<int>(lo_at % w),
                       static_cast<int>(lo_at / w), hi, static_cast<int>(hi_at % w), static_cast<int>(hi_at / w));
        post_formatted("# of -1 pixels: %d\n# of -2 pixels: %d", static_cast<int>(minus1),
                       static_cast<int>(minus2));
    }
    // Marker values such as -1 count in this mean, whereas image_sigma drops whatever is not above
    // min_valid_value, so the two can describe different sets of pixels.
    average = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));

    if (min_value) *min_value = lo;
    if (max_value) *max_value = hi;
    if (mean) *mean = average;
    if (want_sigma) {
        if (padsmooth)
            *sigma = cached_image_sigma;
        else
            image_sigma(data, count, sigma);
    }
}

// The 19 x 19 form.
constexpr int SPOT_BOX = 19;
constexpr int SPOT_HALF = 9;
constexpr int SPOT_PIXELS = SPOT_BOX * SPOT_BOX;
constexpr int SPOT_BACKGROUND_LAST = 269;  // ranks up to here are background

// Sorts the box to estimate a background level, finds the smallest centred square that reaches
// that level, then compares the bright pixels inside with the average outside. The result is (peak
// - b) / sqrt(peak + b), where b is the background expected under the peak pixels.
double spot_i_over_sigma(const int32_t *data, int width, int height, int x, int y, int small_spot)
{
    int32_t box[SPOT_PIXELS];
    int32_t sorted[SPOT_PIXELS];
    extract_box(data, width, height, box, SPOT_BOX, SPOT_BOX, x - SPOT_HALF, y - SPOT_HALF);
    // The ranks come from a sorted copy because the square search below still needs each value at
    // its position.
    std::copy(box, box + SPOT_PIXELS, sorted);
    sort_ints(sorted, SPOT_PIXELS, sizeof(int32_t), compare_ints);

    int k = 0;
    while (k < SPOT_PIXELS && sorted[k] <= 0) k++;
    if (k == SPOT_PIXELS) return 0.0;

    int level = 0;
    // With more than 270 non-positive values the level stays 0. No pixel then passes as
    // background, m stays 9, no pixels remain outside the square and the result is 0.
    if (k <= SPOT_BACKGROUND_LAST) {
        float sigma_b = 0.0f;
        image_sigma(sorted + k, SPOT_BACKGROUND_LAST + 1 - k, &sigma_b);
        // sorted[0] == 0 means the box has zeros but no negative values; only then is the spread
        // capped at 50, which limits how far it can raise the level.
        if (sorted[0] == 0 && sigma_b > 50.0f) sigma_b = 50.0f;

        // Drops the 90 lowest positive values when enough remain. With k = 0 the mean covers ranks
        // 90 to 269, 180 values; with k = 200, 290 is past the last rank, so all 70 values from
        // 200 on are used.
        const int first = k + 90 <= SPOT_BACKGROUND_LAST ? k + 90 : k;
        const int64_t n = SPOT_BACKGROUND_LAST + 1 - first;
        int64_t total = 0;
        for (int i = first; i <= SPOT_BACKGROUND_LAST; i++) total += sorted[i];
        // Adding n / 2 rounds to nearest, as the values are positive: a total of 1900 over 180
        // values gives 1990 / 180 = 11.
        const int64_t rounded_mean = (total + n / 2) / n;
        const float raw_level = static_cast<float>(rounded_mean) + 2.0f * sigma_b;
        level = saturate_to_int32(raw_level);
    }

    // Smallest square around the centre that reaches down to the background.
    // Squares grow by one ring, so only the new ring needs looking at.
    auto background_at = [&](int row, int col) {
        const int32_t v = box[row * SPOT_BOX + col];
        return v > 0 && v <= level;
    };
    // SPOT_HALF doubles as the mark for nothing found: the search tries rings 0 to 8 and stops
    // once m changes.
    int m = SPOT_HALF;
    for (int ring = 0; ring <= SPOT_HALF - 1 && m == SPOT_HALF; ring++) {
        const int a = SPOT_HALF - ring, b = SPOT_HALF + ring;
        bool found = false;
        // Walks the four sides of the ring together. One background pixel is enough; corners are
        // looked at twice, which does no harm.
        for (int i = a; i <= b && !found; i++)
            found = background_at(a, i) || background_at(b, i) || background_at(i, a) || background_at(i, b);
        if (found) m = ring;
    }

    const int a = SPOT_HALF - m, b = SPOT_HALF + m;
    float peak = 0.0f, background = 0.0f;
    int n_peak = 0;
    for (int row = 0; row < SPOT_BOX; row++)
        for (int col = 0; col < SPOT_BOX; col++) {
            const int32_t v = box[row * SPOT_BOX + col];
            if (row >= a && row <= b && col >= a && col <= b) {
                // Pixels inside the square at or below the level go into neither sum, so n_peak
                // can be smaller than the square's area.
                if (v > level) {
                    peak += static_cast<float>(v);
                    n_peak++;
                }
            } else {
                background += static_cast<float>(v);
            }
        }
    // m of 0 or 1 means a square of 1 x 1 or 3 x 3 pixels, accepted only when the caller allows
    // small spots.
    if (m <= 1 && !small_spot) return 0.0;
    const int n_background = SPOT_PIXELS - (2 * m + 1) * (2 * m + 1);

    if (peak == 0.0f || n_peak == 0 || n_background <= 1 || peak + background < 1.0f) return 0.0;
    // Scales the mean outside pixel to the number of peak pixels. With n_peak = 10 and a
    // background of 3360 over 336 pixels (m = 2), b_level is 100; a peak of 500 then gives 400 /
    // sqrt(600), about 16.3.
    const double b_level = static_cast<double>(n_peak) * background / n_background;
    const double d = peak - b_level;
    if (d <= 0.0) return 0.0;
    if (peak + b_level <= 0.0) return 0.0;
    const float r = static_cast<float>(std::sqrt(peak + b_level));
    if (r <= 0.0f) return 0.0;
    return d / r;
}

double spot_i_over_sigma_quick(const int32_t *data, int width, int height, int x, int y)
{
    if (auto_sigma) return spot_i_over_sigma(data, width, height, x, y, 1);
    if (!data || width <= 0 || height <= 0) return 0.0;

    // Coordinates are widened to 64 bits so that offsets near the int limits cannot overflow.
    // value() does no check of its own and must follow a successful inside().
    auto inside = [&](int64_t col, int64_t row) { return col >= 0 && row >= 0 && col < width && row < height; };
    auto value = [&](int64_t col, int64_t row) { return data[row * width + col]; };

    double peak = 0.0, background = 0.0;
    int n_peak = 0, n_background = 0;
    for (int64_t row = int64_t(y) - 4; row <= int64_t(y) + 4; row++)
        for (int64_t col = int64_t(x) - 4; col <= int64_t(x) + 4; col++)
            if (inside(col, row) && value(col, row) != 0) {
                peak += value(col, row);
                n_peak++;
            }
    // Zero pixels and those outside the image are neither summed nor counted, as in the peak
    // square, so both averages rest on contributing pixels only.
    auto add_border = [&](int64_t col, int64_t row) {
        if (inside(col, row) && value(col, row) != 0) {
            background += value(col, row);
            n_background++;
        }
    };
    for (int64_t i = -5; i <= 5; i++) {
        add_border(x + i, int64_t(y) - 5);
        add_border(x + i, int64_t(y) + 5);
    }
    // The side columns stop one short of the corners, which the rows above already added: 22 + 18
    // = 40 border pixels, each taken once.
    for (int64_t i = -4; i <= 4; i++) {
        add_border(int64_t(x) - 5, y + i);
        add_border(int64_t(x) + 5, y + i);
    }

    if (n_background <= 1 || n_peak <= 0) return 0.0;
    const double b = n_peak * background / n_background;
    const double d = peak - b;
    if (d <= 0.0) return 0.0;
    // Negative pixels can leave a positive difference with a negative sum, for example peak -10
    // and b -20; this keeps such a sum from the square root.
    if (peak + b <= 0.0) return 0.0;
    return d / std::sqrt(peak + b);
}

void init_vesk_circles()
{
    // Table 0 is the first one filled, so its pointer marks the work as done.
    if (vesk_circle[0]) return;  // built once
    for (int r = 0; r < VESK_CIRCLE_COUNT; r++) {
        // Room for the circumference plus two points: 2 for radius 0, 152 for radius 24.
        const int room = static_cast<int>(r * 6.283185307179586 + 2.0);
        XPoint *table = new (std::nothrow) XPoint[room]();
        if (!table) {
            fprintf(stderr, "vesk: error allocating vesk_circle\n");
            end_program(-1);
        }
        const int n = circle_points(0, 0, r, table, room);
        if (n > room) fprintf(stderr, "vesk: WARNING: vesk_ncircle[%d]=%d npoints=%d \n", r, n, room);
        vesk_circle[r] = table;
        // Capped at the allocated size, so a loop over the stored number stays inside the table
        // even after the warning.
        vesk_ncircle[r] = std::min(n, room);
    }
}

// One centroid pass over the box around (x, y); false when the weights sum to 0.
static bool centroid_pass(const int32_t *data, int width, int height, int64_t x, int64_t y, int64_t hw, int64_t hh,
                          double *cx, double *cy)
{
    double total = 0.0, sx = 0.0, sy = 0.0;
    // The box is clipped to the image. One lying wholly outside leaves an empty range, a total of
    // 0 and a false return with cx and cy untouched.
    const int64_t row0 = std::max<int64_t>(y - hh, 0), row1 = std::min<int64_t>(y + hh, height - 1);
    const int64_t col0 = std::max<int64_t>(x - hw, 0), col1 = std::min<int64_t>(x + hw, width - 1);
    for (int64_t row = row0; row <= row1; row++)
        for (int64_t col = col0; col <= col1; col++) {
            const double v = data[row * width + col];
            total += v;
            sx += static_cast<double>(col) * v;
            sy += static_cast<double>(row) * v;
        }
    if (total == 0.0) return false;
    *cx = sx / total;
    *cy = sy / total;
    return true;
}

void box_centroid(const int32_t *data, int width, int height, int x, int y, double *cx, double *cy, int box_width,
                  int box_height)
{
    // The given position is the answer when there are no usable data or the first pass finds no
    // weight.
    double rx = x, ry = y;
    if (box_width <= 0 || box_height <= 0) {
        box_width = mag_region_width;
        box_height = mag_region_height;
    }
    // Halving makes the box reach equally far both ways, so an even size covers one pixel more: 10
    // and 11 both span 11 columns.
    const int64_t hw = std::max(box_width, 0) / 2, hh = std::max(box_height, 0) / 2;

    double fx, fy;
    if (data && width > 0 && height > 0 && centroid_pass(data, width, height, x, y, hw, hh, &fx, &fy)) {
        const double nx = std::nearbyint(fx), ny = std::nearbyint(fy);
        // From x = 100, a centroid at 100.3 rounds back to 100 and is kept; one at 101.7 triggers
        // a second pass around 102. There is no third pass.
        if (nx == x && ny == y) {
            rx = fx;
            ry = fy;
        } else {
            double gx, gy;
            if (centroid_pass(data, width, height, saturate_to_int32(nx), saturate_to_int32(ny), hw, hh, &gx,
                              &gy)) {
                rx = gx;
                ry = gy;
            } else {
                // The moved box had no weight, so the rounded first centroid stands.
                rx = nx;
                ry = ny;
            }
        }
    }
    if (cx) *cx = rx;
    if (cy) *cy = ry;
}

int is_near_image(int x, int y)
{
    // Doubles keep the half sizes exact. The upper bound is exclusive: a width of 1000 accepts x
    // from -500 to 1499.
    const double w = image_width, h = image_height;
    return x >= -0.5 * w && x < 1.5 * w && y >= -0.5 * h && y < 1.5 * h;
}

// Takes an offset from the beam centre in image pixels, undoes the display rotation and then the
// flips, gets the cosine of the scattering angle for the detector shape and applies Bragg's law.
// It returns 0 where there is no resolution and 9999 at zero angle.
double resolution_at(double dx, double dy)
{
    const double dist = crystal_distance / pixel_size;  // detector distance in pixels
    // Shift in pixels, along the swing direction, that a detector angle of two_theta causes at
    // this distance.
    const double t = dist * std::tan(deg_to_rad(two_theta));

    double xr = dx, yr = dy;
    switch (rotate_angle) {
    case -90:
        xr = dy;
        yr = -dx;
        break;
    case 90:
        xr = -dy;
        yr = dx;
        break;
    case 180:
    case -180:
        xr = -dx;
        yr = -dy;
        break;
    default: break;
    }
    // The flips act on the already rotated axes, so swapping the two steps would mirror the wrong
    // axis at 90 degrees.
    if (flip_flags & 1) yr = -yr;
    if (flip_flags & 2) xr = -xr;

    double cos_2theta;
    if (pilatus12m) {
        // Cylindrical detector: one image axis runs around the cylinder of
        // radius dist, the other along its axis.
        if (!is_near_image(saturate_to_int32(beam_x_px + dx), saturate_to_int32(beam_y_px + dy))) return 0.0;
        const double pi = two_pi / 2.0;
        if (cylinder_axis == CYLINDER_VERTICAL) {
            // On the cylinder an offset is an arc length, so dividing by the radius gives the
            // angle, capped at half a turn.
            const double phi = std::min(pi, (yr + t) / dist);
            cos_2theta = dist * std::cos(phi) / std::sqrt(xr * xr + dist * dist);
        } else {
            const double phi = std::min(pi, yr / dist);
            cos_2theta = dist * std::cos(phi) / std::sqrt((xr + t) * (xr + t) + dist * dist);
        }
    } else if (xr == 0.0 && yr == 0.0) {
        cos_2theta = 1.0;  // the direct beam itself, free of rounding in the formula
    } else if (cylinder_axis == CYLINDER_VERTICAL) {
        // Dot product of the pixel direction (xr, yr + t, dist) and the beam direction (0, t,
        // dist), divided by their lengths. The other branch does the same with the swing along x.
        cos_2theta = ((yr + t) * t + dist * dist) /
                     (std::sqrt(t * t + dist * dist) * std::sqrt(xr * xr + (yr + t) * (yr + t) + dist * dist));
    } else {
        cos_2theta = ((xr + t) * t + dist * dist) /
                     (std::sqrt(t * t + dist * dist) * std::sqrt((xr + t) * (xr + t) + yr * yr + dist * dist));
    }
    // No distance or pixel size: no resolution. Rounding can push the cosine
    // just past 1 at the beam centre of a swung detector; that is the centre.
    if (!std::isfinite(cos_2theta)) return 0.0;
    cos_2theta = std::max(-1.0, std::min(1.0, cos_2theta));
    const double two_th = std::acos(cos_2theta);
    // A zero angle would divide by zero below, so a large fixed value stands for the beam centre.
    if (two_th == 0.0) return 9999.0;
    return wavelength / (2.0 * std::sin(two_th / 2.0));
}

// Works in place; the mask must hold count entries like the data, and a null array leaves the data
// unchanged.
void apply_pixel_mask(int32_t *data, const int32_t *mask, int64_t count)
{
    if (!data || !mask) return;
    for (int64_t i = 0; i < count; i++)
        if (mask[i] != 0) data[i] = -1;
}
