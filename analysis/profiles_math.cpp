// Cubic spline and axis rounding.
#include "analysis/profiles_math.h"

#include "analysis/interpolation.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Turns points and pixels into smooth or rounded numbers: cubic splines, axis limits cut to one
// leading digit, image values between pixels, q at a pixel position, a straight-line fit and a
// local peak search. A spline takes two steps: the setup turns knots and values into coefficients
// b, c and d for each interval, and the evaluation finds the interval and sums its cubic. The
// spline sampler runs both steps on a small box around the point, keeping its work in local
// arrays. The raw-array interpolators check their arguments, then pass a pixel_grid to the grid
// samplers. q depends on the shared detector geometry globals, so it follows their current values.
void spline_setup(int n, const float *x, const float *y, float *b, float *c, float *d)
{
    // With fewer than two points the coefficient arrays stay untouched. The knots must be strictly
    // increasing, as their spacings are divisors below.
    if (n < 2 || !x || !y || !b || !c || !d) return;
    if (n == 2) {
        b[0] = (y[1] - y[0]) / (x[1] - x[0]);
        c[0] = d[0] = 0.0f;
        b[1] = b[0];
        c[1] = d[1] = 0.0f;
        return;
    }
    const int last = n - 1;
    // Tridiagonal system: b the diagonal, d the off-diagonal, c the right side.
    d[0] = x[1] - x[0];
    c[1] = (y[1] - y[0]) / d[0];
    for (int i = 1; i < last; i++) {
        d[i] = x[i + 1] - x[i];
        b[i] = 2.0f * (d[i - 1] + d[i]);
        c[i + 1] = (y[i + 1] - y[i]) / d[i];
        // c[i] still holds the slope of the interval before, so this leaves the change of slope at
        // knot i.
        c[i] = c[i + 1] - c[i];
    }
    // End conditions: third derivatives from the cubics through the end points.
    b[0] = -d[0];
    b[last] = -d[n - 2];
    c[0] = 0.0f;
    c[last] = 0.0f;
    // The end estimates need four points. With three, the zero right sides stay and the result is
    // a single parabola: y = 0, 1, 4 at x = 0, 1, 2 gives c = 1 and d = 0, which is x squared.
    if (n > 3) {
        c[0] = c[2] / (x[3] - x[1]) - c[1] / (x[2] - x[0]);
        c[last] = c[n - 2] / (x[last] - x[n - 3]) - c[n - 3] / (x[n - 2] - x[n - 4]);
        c[0] = c[0] * d[0] * d[0] / (x[3] - x[0]);
        c[last] = -c[last] * d[n - 2] * d[n - 2] / (x[last] - x[n - 4]);
    }
    // Forward elimination and back substitution.
    for (int i = 1; i < n; i++) {
        const float t = d[i - 1] / b[i - 1];
        b[i] = b[i] - t * d[i - 1];
        c[i] = c[i] - t * c[i - 1];
    }
    c[last] = c[last] / b[last];
    // From here until the loop below rescales it, c holds a sixth of the second derivative at each
    // knot.
    for (int i = n - 2; i >= 0; i--) c[i] = (c[i] - d[i] * c[i + 1]) / b[i];
    // Polynomial coefficients.
    b[last] = (y[last] - y[n - 2]) / d[n - 2] + d[n - 2] * (c[n - 2] + 2.0f * c[last]);
    // The order matters: b needs d[i] as a spacing and c unscaled, so d[i] is overwritten after
    // b[i], and c[i] is tripled last, while c[i + 1] is still unscaled.
    for (int i = 0; i < last; i++) {
        b[i] = (y[i + 1] - y[i]) / d[i] - d[i] * (c[i + 1] + 2.0f * c[i]);
        d[i] = (c[i + 1] - c[i]) / d[i];
        c[i] = 3.0f * c[i];
    }
    c[last] = 3.0f * c[last];
    d[last] = d[n - 2];
}

// Only a starting guess, checked before use, so a value left by another spline costs time but not
// accuracy. Every spline_eval writes it without a lock, so those calls must not run concurrently.
static int spline_interval = 0;  // the interval of the last evaluation

// The interval with x[i] <= u < x[i+1] (0 below x[0], n - 1 at or beyond
// x[n-1]), tried first at the hint.
static int spline_interval_of(int n, double u, const float *x, int i)
{
    // A hint of n - 1 is dropped too, because the test below reads x[i + 1].
    if (i < 0 || i >= n - 1) i = 0;
    if (n == 1 || u < x[0]) {
        i = 0;
    } else if (u >= x[n - 1]) {
        i = n - 1;
    } else if (!(x[i] <= u && u < x[i + 1])) {
        int lo = 0, hi = n - 1;  // x[lo] <= u < x[hi]
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            if (u < x[mid])
                hi = mid;
            else
                lo = mid;
        }
        i = lo;
    }
    return i;
}

static float spline_at(int i, double u, const float *x, const float *y, const float *b, const float *c,
                       const float *d)
{
    // The subtraction is done in double before narrowing, which keeps the small offset accurate at
    // large knot values. Outside the knots the end cubic is extrapolated.
    const float t = static_cast<float>(u - x[i]);
    return y[i] + t * (b[i] + t * (c[i] + t * d[i]));
}

float spline_eval(int n, double u, const float *x, const float *y, const float *b, const float *c, const float *d)
{
    if (n < 1 || !x || !y || !b || !c || !d) return 0.0f;
    const int i = spline_interval_of(n, u, x, spline_interval);
    spline_interval = i;
    return spline_at(i, u, x, y, b, c, d);
}

// 10 raised to the integer part (toward zero) of log10(v), v > 0.
static double decade_of(double v) { return std::pow(10.0, static_cast<int>(std::log10(v))); }

// Rounds up to a multiple of the decade: 234 gives 300 and -234 gives -200. Below 1 the exponent
// is cut toward zero, so 0.5 uses a decade of 1 and gives 1.
double nice_ceil(double x)
{
    if (x == 0.0 || !std::isfinite(x)) return x;
    const double p = decade_of(std::fabs(x));
    return std::ceil(x / p) * p;
}

double nice_ceil_nonzero(double x) { return x == 0.0 ? 1.0 : nice_ceil(x); }

// The step comes from the span, not from a: 234 with b = 734 has a span of 500, a step of 100 and
// gives 200. When b is not above a the step is 1.
int nice_floor(int a, int b)
{
    const int64_t span = int64_t(b) - int64_t(a);
    const double p = decade_of(span > 0 ? static_cast<double>(span) : 1.0);
    return saturate_to_int32(p * static_cast<double>(saturate_to_int32(a / p)));
}

int round_to_magnitude(double x)
{
    if (!std::isfinite(x)) return 0;
    const double p = decade_of(x > 0 ? x : 1.0);
    return saturate_to_int32(p * static_cast<double>(saturate_to_int32(x / p + 0.5)));
}

// ----- Interpolation ---------------------------------------------------------

double grid_spline(const pixel_grid &g, double x, double y)
{
    // Written as a negated test so that NaN also returns 0.
    if (!(x >= 0 && y >= 0 && x <= g.width - 1 && y <= g.height - 1)) return 0.0;
    // Centring on the nearest pixel keeps the point near the middle knot: x = 10.3 has knots 7 to
    // 13 and interval 3, x = 10.7 has knots 8 to 14 and interval 2.
    const int cx = int(std::nearbyint(x)), cy = int(std::nearbyint(y));
    int32_t box[49];
    extract_box(g.data, g.width, g.height, box, 7, 7, cx - 3, cy - 3);
    float knots_x[7], knots_y[7], v[7], rows[7], b[7], c[7], d[7];
    for (int k = 0; k < 7; k++) {
        knots_x[k] = float(cx - 3 + k);
        knots_y[k] = float(cy - 3 + k);
    }
    // Through each row at x, then through the seven results at y. The
    // interval is searched afresh here (no shared state between threads).
    for (int j = 0; j < 7; j++) {
        for (int k = 0; k < 7; k++) v[k] = float(box[j * 7 + k]);
        spline_setup(7, knots_x, v, b, c, d);
        rows[j] = spline_at(spline_interval_of(7, x, knots_x, 3), x, knots_x, v, b, c, d);
    }
    spline_setup(7, knots_y, rows, b, c, d);
    return spline_at(spline_interval_of(7, y, knots_y, 3), y, knots_y, rows, b, c, d);
}

interp_kind interp_from_setting(int value)
{
    switch (value) {
    case INTERP_NONE: return interp_kind::nearest;
    case INTERP_BILINEAR: return interp_kind::bilinear;
    case INTERP_SPLINE: return interp_kind::spline;
    default: fprintf(stderr, "vesk: bad lineinterp: %d\n", value); return interp_kind::bilinear;
    }
}

double interp_nearest(double x, double y, int width, int height, const int32_t *data)
{
    if (!data || width <= 0 || height <= 0) return 0.0;
    return grid_nearest(pixel_grid{data, width, height}, x, y);
}

double interp_bilinear(double x, double y, int width, int height, const int32_t *data)
{
    if (!data || width <= 0 || height <= 0) return 0.0;
    return grid_bilinear(pixel_grid{data, width, height}, x, y);
}

double interp_spline(double x, double y, int width, int height, const int32_t *data)
{
    if (!data || width <= 0 || height <= 0) return 0.0;
    return grid_spline(pixel_grid{data, width, height}, x, y);
}

// ----- Geometry --------------------------------------------------------------

double q_at(double x, double y)
{
    if (!(pixel_size > 0.0) || !(wavelength != 0.0)) return 0.0;
    // Distances are in pixels from here on, so they combine directly with X and Y.
    const double D = crystal_distance / pixel_size;
    const double t = D * std::tan(deg_to_rad(two_theta));
    double X = x - beam_x_px, Y = y - beam_y_px;
    if (cylinder_axis != CYLINDER_VERTICAL) std::swap(X, Y);
    // a is the length from crystal to pixel, b from crystal to beam centre; their dot product
    // below gives the scattering angle.
    const double a = std::sqrt(X * X + (Y + t) * (Y + t) + D * D), b = std::sqrt(t * t + D * D);
    if (!(a > 0.0) || !(b > 0.0)) return 0.0;
    // Rounding can push the ratio just past 1, where acos would return NaN.
    const double cos2t = std::clamp((D * D + (Y + t) * t) / (a * b), -1.0, 1.0);
    const double two_th = std::acos(cos2t);
    if (two_th == 0.0 || !std::isfinite(two_th)) return 0.0;
    // This is 4 pi sin(theta) / wavelength, theta being half of two_th. With two_theta 0, D = 1000
    // and X = 1000, two_th is 45 degrees and q about 4.81 / wavelength.
    return 12.566370614359172 * std::sin(two_th / 2.0) / wavelength;
}

void fit_line(int n, const float *x, const float *y, float *slope, float *intercept)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; i++) {
        sx += x[i];
        sy += y[i];
    }
    const double mx = n > 0 ? sx / n : 0.0, my = n > 0 ? sy / n : 0.0;
    for (int i = 0; i < n; i++) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // With no spread in x the slope is 0 and the intercept becomes the mean of y.
    const double a = sxx > 0.0 ? sxy / sxx : 0.0;
    if (slope) *slope = float(a);
    if (intercept) *intercept = float(my - a * mx);
}

void find_max_pixel(const int32_t *data, int width, int height, int x, int y, int *max_x, int *max_y)
{
    if (max_x) *max_x = x;
    if (max_y) *max_y = y;
    if (!data || width <= 0 || height <= 0) return;
    int best = -10000;
    int64_t sum_x = 0, sum_y = 0, count = 0;
    for (int j = y - 3; j <= y + 3; j++) {
        if (j < 0 || j >= height) continue;
        for (int i = x - 3; i <= x + 3; i++) {
            if (i < 0 || i >= width) continue;
            const int v = data[size_t(j) * size_t(width) + size_t(i)];
            // Until a pixel has been accepted, a value equal to the starting threshold does not
            // count as a tie.
            if (v < best || (v == best && count == 0)) continue;
            if (v > best) {
                best = v;
                sum_x = sum_y = count = 0;
            }
            sum_x += i;
            sum_y += j;
            count++;
        }
    }
    if (count == 0) return;
    // The mean of tied positions need not be a brightest pixel itself: ties at 10 and 14 give 12.
    if (max_x) *max_x = int(std::nearbyint(double(sum_x) / double(count)));
    if (max_y) *max_y = int(std::nearbyint(double(sum_y) / double(count)));
}
