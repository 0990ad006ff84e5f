// Background surfaces of small boxes around peaks and the spot/background
// split of a residual box.
#include "analysis/spot_profile.h"

#include "analysis/linalg.h"
#include "common/sorting.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/safety.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The spline's work space belongs to the thread that fits: the peak removal
// fits the boxes of different peaks on several cores at once.
thread_local double *tps_points = nullptr;  // x, y, z of each control point
// Set by tps_background and read by tps_fit, so both calls must run on the same thread; elsewhere
// it is still 0 and tps_fit returns -1.
thread_local int tps_point_count = 0;

namespace {

// Control points, the system matrix (column-major, ld = the order of the fit)
// and its right-hand side; they grow to the largest fit the thread has made.
struct tps_work {
    std::vector<double> points, matrix, rhs;
    // Set by tps_fit before solve_tps_system reads it as the order and leading dimension of the
    // matrix.
    int order = 0;
};
thread_local tps_work tps;

// Grows a work vector to hold at least n values (to twice what it held, so
// that growing fits do not copy for every size); false when memory runs out.
bool grow_to(std::vector<double> &v, size_t n)
{
    if (v.size() >= n) return true;
    try {
        // Resizing can move the storage, so pointers into the vector must be taken again after
        // each call.
        v.resize(std::max(n, 2 * v.size()));
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "vesk: memory allocation error\n");
        return false;
    }
    return true;
}

}  // namespace

// ---- Box background ------------------------------------------------------

void fit_box_background(const int32_t *image, int width, int height, int x, int y, int32_t *out, int nx, int ny,
                        double *residual, int fill)
{
    // Keeps the fixed arrays below from overflowing. On this path out is left untouched and only
    // the residual, 9999, reports the failure.
    if (nx < 1 || ny < 1 || static_cast<long>(nx) * ny > FIT_BOX_MAX_VALUES) {
        fprintf(stderr, "error: background box too large (%d x %d). Max is %d values.\n", nx, ny,
                FIT_BOX_MAX_VALUES);
        *residual = 9999.0;
        return;
    }
    int32_t box[FIT_BOX_MAX_VALUES];
    int32_t fit[FIT_BOX_MAX_VALUES];
    const int n = nx * ny;
    // The corner is half a box up and left of (x, y): with nx = 5 it is x - 2, which puts x in the
    // middle column.
    extract_box(image, width, height, box, nx, ny, x - nx / 2, y - ny / 2);

    // Rows and columns holding data (masked pixels are -1).
    int rows = 0, cols = 0;
    // Zero counts as data here, while fit_plane and the spline skip it, so a box can pass this
    // test and still fail both fits.
    for (int j = 0; j < ny; j++) {
        for (int i = 0; i < nx; i++)
            if (box[j * nx + i] >= 0) {
                rows++;
                break;
            }
    }
    for (int i = 0; i < nx; i++) {
        for (int j = 0; j < ny; j++)
            if (box[j * nx + i] >= 0) {
                cols++;
                break;
            }
    }
    // A plane needs spread in both directions; with less, the surface is flat at fill and the
    // residual is 0.
    if (rows < 2 || cols < 2) {
        for (int k = 0; k < n; k++) out[k] = fill;
        *residual = 0.0;
        return;
    }

    // Whatever fails below leaves a defined surface, never stale memory.
    for (int k = 0; k < n; k++) fit[k] = fill;
    double res = 0.0;
    const bool plane = fit_plane(box, nx, ny, fit) == 1;
    if (plane) res = fit_residual(box, nx, ny, fit);
    // The plane is kept only up to a mean squared relative error of 0.1. The residual's sign tells
    // the caller which surface it got: zero or above for the plane, negated for the spline, and
    // 100 when the spline failed too.
    if (!plane || !(res <= 0.1)) {
        if (tps_background(box, nx, ny, fit) != 0)
            res = 100.0;
        else
            res = -fit_residual(box, nx, ny, fit);
    }
    if (res < 9999.0) {
        memcpy(out, fit, sizeof(int32_t) * n);
        *residual = res;
    } else {
        *residual = 9999.0;
    }
}

// Solves the least-squares plane v = a x + b y + k by eliminating y first, then x. The 2 x 2 box
// 10 20 / 30 40 gives a = 10, b = 20, k = 10. It returns -1, with out unwritten, when the pixels
// used do not determine a plane.
int fit_plane(const int32_t *box, int nx, int ny, int32_t *out)
{
    double n = 0, sx = 0, sy = 0, sv = 0, sxx = 0, syy = 0, sxy = 0, svx = 0, svy = 0;
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            const double v = box[y * nx + x];
            // Masked and zero pixels take no part in the sums, though the plane is still written
            // over them at the end.
            if (v <= 0) continue;
            n += 1;
            sx += x;
            sy += y;
            sv += v;
            sxx += double(x) * x;
            syy += double(y) * y;
            sxy += double(x) * y;
            svx += v * x;
            svy += v * y;
        }
    const double d1 = n * syy - sy * sy;
    // Zero when the pixels used share one row, and also when there are none, so the divisions by n
    // below are never reached with n = 0.
    if (d1 == 0) return -1;
    const double beta = (n * sxy - sy * sx) / d1;
    // The spread in x that is left after its linear dependence on y is removed; it vanishes when
    // the pixels used lie on one straight line.
    const double d2 = sxx - sx * sx / n - beta * sxy + beta * sx * sy / n;
    if (d2 == 0) return -1;
    // Slope of the values on y alone; the next line uses it to take the y trend out before finding
    // the x slope.
    const double gamma = (n * svy - sv * sy) / d1;
    const double a = (svx - (sv * sx / n + gamma * sxy - gamma * sx * sy / n)) / d2;
    const double d3 = syy - sy * sy / n;
    if (d3 == 0) return -1;
    const double b = (svy - a * sxy - sv * sy / n + sy * a * sx / n) / d3;
    // Makes the plane pass through the mean value at the mean position.
    const double k = (sv - a * sx - b * sy) / n;
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) out[y * nx + x] = saturate_to_int32(a * x + b * y + k + 0.5);
    return 1;
}

// Mean of the squared relative errors, so faint and bright pixels weigh alike: a fit of 110 on a
// pixel of 100 adds 0.01.
double fit_residual(const int32_t *box, int nx, int ny, const int32_t *fit)
{
    double sum = 0;
    int count = 0;
    for (int k = 0; k < nx * ny; k++) {
        // Also keeps the division below away from zero.
        if (box[k] <= 0) continue;
        const double d = (double(fit[k]) - box[k]) / box[k];
        sum += d * d;
        count++;
    }
    return count ? sum / count : 0.0;
}

// ---- Thin-plate spline ---------------------------------------------------

// The spline's radial function in the precision the fit uses: r held in
// single precision, r^2 formed and the product rounded in single precision.
static inline float tps_kernel(double dx, double dy, float *r_out)
{
    const float r = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    if (r_out) *r_out = r;
    // The limit of r^2 ln r at 0; computing it would multiply minus infinity by zero and give NaN.
    if (r == 0.0f) return 0.0f;
    const float r2 = r * r;
    return static_cast<float>(std::log(static_cast<double>(r)) * r2);
}

int tps_background(const int32_t *box, int nx, int ny, int32_t *out)
{
    // Room for the largest point set is made up front, so the loop below can store without
    // checking.
    if (!grow_to(tps.points, size_t(3) * TPS_MAX_POINTS)) return -1;
    tps_points = tps.points.data();
    int n = 0;
    // The break below leaves only the inner loop; the test on n here ends the outer one.
    for (int y = 0; y < ny && n < TPS_MAX_POINTS; y++)
        for (int x = 0; x < nx; x++) {
            const int32_t v = box[y * nx + x];
            if (v <= 0) continue;
            tps_points[3 * n] = x;
            tps_points[3 * n + 1] = y;
            tps_points[3 * n + 2] = v;
            if (++n == TPS_MAX_POINTS) {
                fprintf(stderr, "Warning: Too many control points.\n");
                break;
            }
        }
    tps_point_count = n;
    return tps_fit(out, nx, ny);
}

namespace {

// The kernel and the distance for every integer offset within the largest
// box: control points and box pixels lie on the grid, so the fit needs no
// logarithm of its own. Values are those of tps_kernel, bit for bit.
constexpr int TPS_TABLE_SIDE = 51;
// Indexed by absolute offsets [dy][dx], which suffices because the kernel depends only on
// distance. A side of 51 covers offsets 0 to 50, the largest within a box 51 pixels wide.
struct tps_tables {
    float u[TPS_TABLE_SIDE][TPS_TABLE_SIDE];
    float r[TPS_TABLE_SIDE][TPS_TABLE_SIDE];
    tps_tables()
    {
        for (int dy = 0; dy < TPS_TABLE_SIDE; dy++)
            for (int dx = 0; dx < TPS_TABLE_SIDE; dx++) u[dy][dx] = tps_kernel(dx, dy, &r[dy][dx]);
    }
};

// Made once, by the first thread that asks.
const tps_tables &kernel_tables()
{
    // C++ guarantees that a local static is initialised once even when threads race, and the
    // tables are only read afterwards, so no lock is needed.
    static const tps_tables tables;
    return tables;
}

}  // namespace

// Solves for n kernel weights plus the three coefficients of a plane, then evaluates their sum at
// every pixel. The control points must already be in tps_points, with x and y as whole pixel
// positions inside the box, since they index the tables.
int tps_fit(int32_t *out, int nx, int ny)
{
    const int n = tps_point_count;
    // The three plane terms need at least three points.
    if (n <= 2 || n > TPS_MAX_POINTS || !tps_points) return -1;
    const tps_tables &tables = kernel_tables();
    const int m = n + 3;
    tps.order = m;
    if (!grow_to(tps.matrix, size_t(m) * m) || !grow_to(tps.rhs, size_t(m))) return -1;
    double *a = tps.matrix.data();
    double *rhs = tps.rhs.data();
    const double *p = tps_points;
    // Points and pixels of boxes up to the table side use the tables.
    const bool tabled = nx <= TPS_TABLE_SIDE && ny <= TPS_TABLE_SIDE;
    auto kernel = [&](double dx, double dy, float *r) {
        if (tabled) {
            const int ix = static_cast<int>(std::fabs(dx)), iy = static_cast<int>(std::fabs(dy));
            if (r) *r = tables.r[iy][ix];
            return tables.u[iy][ix];
        }
        return tps_kernel(dx, dy, r);
    };
    // Summed in single precision, so changing its type or the loop order can alter the fitted
    // surface slightly.
    float sum = 0.0f;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            float r;
            const float u = kernel(p[3 * i] - p[3 * j], p[3 * i + 1] - p[3 * j + 1], &r);
            a[i + size_t(j) * m] = u;
            a[j + size_t(i) * m] = u;
            // Each pair is visited once but counts in both directions, hence the factor 2.
            sum += 2.0f * r;
        }
    // Mean distance over all n * n ordered pairs, self-pairs included as 0. Points (0,0), (1,0)
    // and (0,1) give 6.83 / 9 = 0.76.
    const double alpha = static_cast<double>(sum) / (static_cast<double>(n) * n);
    for (int i = 0; i < n; i++) {
        // The kernel is 0 on the diagonal, so this term alone stands there. Scaling by alpha
        // squared ties the smoothing to the spacing of the points.
        a[i + size_t(i) * m] = TPS_REGULARISATION * alpha * alpha;
        // The border of ones, x and y brings in the plane; its mirrored rows force the weights to
        // sum to zero and to have no first moment in x or y.
        a[i + size_t(n) * m] = a[n + size_t(i) * m] = 1.0;
        a[i + size_t(n + 1) * m] = a[n + 1 + size_t(i) * m] = p[3 * i];
        a[i + size_t(n + 2) * m] = a[n + 2 + size_t(i) * m] = p[3 * i + 1];
        rhs[i] = p[3 * i + 2];
    }
    // The buffers are reused between fits, so the corner block and the last three right-hand sides
    // must be cleared explicitly.
    for (int i = n; i < m; i++) {
        for (int j = n; j < m; j++) a[i + size_t(j) * m] = 0.0;
        rhs[i] = 0.0;
    }
    if (solve_tps_system(a, rhs) != 0) return -1;

    // The solver leaves the solution in rhs: the kernel weights in w[0] to w[n-1], then the
    // constant, x and y coefficients.
    const double *w = rhs;
    int px[TPS_MAX_POINTS], py[TPS_MAX_POINTS];
    for (int i = 0; i < n; i++) {
        px[i] = static_cast<int>(p[3 * i]);
        py[i] = static_cast<int>(p[3 * i + 1]);
    }
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            double s = w[n] + w[n + 1] * x + w[n + 2] * y;
            if (tabled) {
                for (int i = 0; i < n; i++) s += w[i] * tables.u[std::abs(y - py[i])][std::abs(x - px[i])];
            } else {
                for (int i = 0; i < n; i++) s += w[i] * tps_kernel(x - p[3 * i], y - p[3 * i + 1], nullptr);
            }
            // A nearly singular system can give a surface that is no number.
            if (!std::isfinite(s)) return -1;
            out[y * nx + x] = saturate_to_int32(s + 0.5);
        }
    return 0;
}

// Overwrites both arguments: the matrix with its LU factors and rhs with the solution.
int solve_tps_system(double *matrix, double *rhs)
{
    // One pivot index per row, so tps.order must not exceed TPS_MAX_ORDER.
    int ipiv[TPS_MAX_ORDER];
    const int order = tps.order, nrhs = 1;
    int info = 0;
    // A general LU solver is used; the zero corner block means the matrix is not positive
    // definite, which rules out Cholesky. A positive info reports an exactly zero pivot.
    DGESV(&order, &nrhs, matrix, &order, ipiv, rhs, &order, &info);
    if (info != 0 && verbose_mode) fprintf(stderr, "Error : info = %d\n", info);
    return info;
}

// ---- Spot / background split ---------------------------------------------

int background_moments(const int32_t *values, int n, double *mean, double *skew, double *skew_noise)
{
    *mean = *skew = *skew_noise = 0.0;
    // The outputs are already zero here, and find_peak_mask relies on that when no background is
    // left.
    if (n <= 0) return -1;
    double sum = 0;
    long count = 0;
    for (int i = 0; i < n; i++)
        if (values[i] > 0) {
            sum += values[i];
            count++;
        }
    if (count == 0) return -1;
    const double m = sum / count;
    double s3 = 0, s4 = 0;
    for (int i = 0; i < n; i++) {
        if (values[i] <= 0) continue;
        const double d = values[i] - m, d2 = d * d;
        s3 += d2 * d;
        // Error propagation for the third moment, taking each value as its own variance and m /
        // count as the variance of the mean. Values 1, 1, 4 give mean 2, skew 6 / 3 = 2 and noise
        // 3 * sqrt(78) / 3 = 8.8.
        s4 += d2 * d2 * (values[i] + m / count);
    }
    *mean = m;
    *skew = s3 / count;
    *skew_noise = s4 > 0 ? 3.0 * std::sqrt(s4) / count : 0.0;
    return 1;
}

// Reads neighbours from in while writing out, so the two must be separate buffers.
void smooth3x3_skip_missing(const int32_t *in, int32_t *out, int nx, int ny)
{
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) {
            const int32_t v = in[y * nx + x];
            if (v == BOX_MISSING) {
                out[y * nx + x] = v;
                continue;
            }
            // 64 bits, because nine large 32-bit values can overflow an int.
            int64_t sum = 0, count = 0;
            for (int j = y - 1; j <= y + 1; j++)
                for (int i = x - 1; i <= x + 1; i++) {
                    if (i < 0 || j < 0 || i >= nx || j >= ny) continue;
                    const int32_t w = in[j * nx + i];
                    if (w == BOX_MISSING) continue;
                    sum += w;
                    count++;
                }
            // The pixel itself always counts, so count is at least 1. Adding half of it rounds to
            // nearest for non-negative sums: 14 over 4 pixels gives 16 / 4 = 4.
            out[y * nx + x] = static_cast<int32_t>((sum + count / 2) / count);
        }
}

// Diagonal neighbours count too, so a peak can grow in eight directions.
int touches_peak(const int *mask, int nx, int ny, int x, int y)
{
    for (int j = y - 1; j <= y + 1; j++)
        for (int i = x - 1; i <= x + 1; i++) {
            if ((i == x && j == y) || i < 0 || j < 0 || i >= nx || j >= ny) continue;
            if (mask[j * nx + i] == MASK_PEAK) return 1;
        }
    return 0;
}

int neighbour_average(const int32_t *values, int nx, int ny, peak_candidate *c)
{
    double sum = 0;
    int count = 0;
    for (int j = c->y - 1; j <= c->y + 1; j++)
        for (int i = c->x - 1; i <= c->x + 1; i++) {
            if ((i == c->x && j == c->y) || i < 0 || j < 0 || i >= nx || j >= ny) continue;
            sum += values[j * nx + i];
            count++;
        }
    // A box of a single pixel has no neighbours and gets 0.
    c->neighbour_average = count ? saturate_to_int32(sum / count + 0.5) : 0;
    return c->neighbour_average;
}

// One pass in place is enough: a pixel is filled only when its four side neighbours are already
// peak, so filling it cannot complete another hole. Edge pixels lack a neighbour and are skipped.
void fill_peak_holes(int *mask, int nx, int ny)
{
    for (int y = 1; y <= ny - 2; y++)
        for (int x = 1; x <= nx - 2; x++) {
            int *p = mask + y * nx + x;
            if (p[-1] == MASK_PEAK && p[1] == MASK_PEAK && p[-nx] == MASK_PEAK && p[nx] == MASK_PEAK)
                *p = MASK_PEAK;
        }
}

int compare_candidate_value(const void *a, const void *b)
{
    const int va = static_cast<const peak_candidate *>(a)->value,
              vb = static_cast<const peak_candidate *>(b)->value;
    // Sorts in descending order. Comparing rather than subtracting avoids overflow for values far
    // apart.
    return (vb > va) - (vb < va);
}

int compare_candidate_average(const void *a, const void *b)
{
    const int va = static_cast<const peak_candidate *>(a)->neighbour_average;
    const int vb = static_cast<const peak_candidate *>(b)->neighbour_average;
    return (vb > va) - (vb < va);
}

namespace {

// Moments of the smoothed values still labelled background.
void background_skew(const int32_t *s, const int *mask, int n, int32_t *scratch, double *skew, double *noise)
{
    int k = 0;
    // scratch needs room for n values, since every pixel may still be background.
    for (int i = 0; i < n; i++)
        if (mask[i] == MASK_BACKGROUND) scratch[k++] = s[i];
    double mean;
    background_moments(scratch, k, &mean, skew, noise);
}

}  // namespace

// Grows the peak from bright seeds, one group of pixels at a time, until the remaining background
// is no longer skewed towards high values. A return of -1 leaves mask_out unwritten.
int find_peak_mask(const int32_t *box, int nx, int ny, int *mask_out, int level)
{
    if (nx > PEAK_MASK_MAX_SIDE || ny > PEAK_MASK_MAX_SIDE || nx < 1 || ny < 1) {
        fprintf(stderr, "error: background box too large (%d x %d). Max is %d x %d.\n", nx, ny, PEAK_MASK_MAX_SIDE,
                PEAK_MASK_MAX_SIDE);
        return -1;
    }
    constexpr int MAX_VALUES = PEAK_MASK_MAX_SIDE * PEAK_MASK_MAX_SIDE;
    const int n = nx * ny;
    // Treats level as a variance, as for counts, with a floor of 3: level 100 gives 10, and level
    // 5 gives 3.
    const int sigma_cut = level < 10 ? 3 : static_cast<int>(std::sqrt(static_cast<double>(level)));
    int32_t s[MAX_VALUES], scratch[MAX_VALUES];
    int mask[MAX_VALUES];
    peak_candidate cand[MAX_VALUES];
    smooth3x3_skip_missing(box, s, nx, ny);

    double mean, skew, noise;
    background_moments(s, n, &mean, &skew, &noise);
    // Noise above the skew means the values show no significant tail.
    if (noise > std::fabs(skew)) {
        // Maybe no spot at all: lift the deep holes and look again.
        const int64_t low = int64_t(level) - 5 * int64_t(sigma_cut);
        // With level 100 the limit is 100 - 50 = 50. Replaced pixels become 1 rather than 0 so
        // that background_moments, which skips zeros, counts them.
        for (int i = 0; i < n; i++)
            if (s[i] < low) s[i] = 1;
        background_moments(s, n, &mean, &skew, &noise);
        if (noise > std::fabs(skew)) return -1;
    }

    // Seed from the brightest pixels.
    int seeds = 0;
    // Tries the stricter cut first: level 100 looks for pixels above 130, then above 120 if there
    // were none. The mask is rebuilt on each try.
    for (int cut : {3, 2}) {
        const int64_t t = int64_t(level) + int64_t(cut) * sigma_cut;
        seeds = 0;
        for (int i = 0; i < n; i++) {
            mask[i] = s[i] > t ? MASK_PEAK : MASK_BACKGROUND;
            seeds += s[i] > t;
        }
        if (seeds) break;
    }
    // With nothing bright enough, growth starts from the centre, index 12 in a 5 x 5 box.
    if (!seeds) mask[(ny / 2) * nx + nx / 2] = MASK_PEAK;
    // A hole needs four peak neighbours, so three seeds or fewer cannot enclose one.
    if (seeds > 3) fill_peak_holes(mask, nx, ny);

    double t, st;
    background_skew(s, mask, n, scratch, &t, &st);
    // No growth is needed when the skew is within three times its noise, is clearly negative, or
    // when both are zero, as with no background left.
    bool done = 3 * st >= std::fabs(t) || t < -4 * st || (t == 0 && st == 0);
    double prev = t;
    // Every round labels at least one more pixel as peak or stops for lack of candidates, so the
    // loop ends.
    while (!done) {
        int nc = 0;
        for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++)
                if (mask[y * nx + x] == MASK_BACKGROUND && touches_peak(mask, nx, ny, x, y))
                    cand[nc++] = peak_candidate{x, y, s[y * nx + x], 0};
        if (nc == 0) break;  // nothing left to grow into
        sort_elements(cand, size_t(nc), sizeof(peak_candidate), compare_candidate_value);
        int o = 1;
        while (o < nc && cand[o].value == cand[0].value) o++;
        // Only candidates tied for the brightest value need the second key.
        for (int i = 0; i < o; i++) neighbour_average(s, nx, ny, &cand[i]);
        sort_elements(cand, size_t(o), sizeof(peak_candidate), compare_candidate_average);
        int k = 1;
        for (int i = 1; i < o; i++)
            if (cand[i].neighbour_average == cand[0].neighbour_average) k++;
        // Full ties join together, so the mask does not depend on how the sort orders equal
        // elements. Of candidates 90, 90 and 80 with averages 70 and 65 for the first two, only
        // the first joins.
        for (int i = 0; i < k; i++) mask[cand[i].y * nx + cand[i].x] = MASK_PEAK;
        fill_peak_holes(mask, nx, ny);
        background_skew(s, mask, n, scratch, &t, &st);
        // Stricter than the test before the loop: the skew must also have stopped shrinking since
        // the last round, so growth continues while it still improves the background.
        done = (std::fabs(t) >= std::fabs(prev) && (std::fabs(t) <= 3 * st || t < -4 * st)) || (t == 0 && st == 0);
        prev = t;
    }
    memcpy(mask_out, mask, sizeof(int) * n);
    return 1;
}

void mask_circle(int32_t *image, int width, int height, int xc, int yc, int radius)
{
    if (radius < 0) return;
    // 64-bit bounds keep a centre or radius near the int limits from overflowing.
    for (int64_t y = int64_t(yc) - radius; y <= int64_t(yc) + radius; y++) {
        if (y < 0 || y >= height) continue;
        for (int64_t x = int64_t(xc) - radius; x <= int64_t(xc) + radius; x++) {
            if (x < 0 || x >= width) continue;
            const double dx = double(x - xc), dy = double(y - yc);
            // The distance is rounded before the comparison, which gives a fuller disc: with
            // radius 2, offset (2,1) at 2.24 is masked and (2,2) at 2.83 is not. Radius 0 masks
            // just the centre.
            if (static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) + 0.5) <= radius)
                image[y * int64_t(width) + x] = -1;
        }
    }
}
