// Cubic spline and axis rounding.
#include "analysis/profiles_math.h"

#include "common/safety.h"

#include <cmath>

void spline_setup(int n, const float *x, const float *y, float *b, float *c, float *d)
{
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
        c[i] = c[i + 1] - c[i];
    }
    // End conditions: third derivatives from the cubics through the end points.
    b[0] = -d[0];
    b[last] = -d[n - 2];
    c[0] = 0.0f;
    c[last] = 0.0f;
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
    for (int i = n - 2; i >= 0; i--) c[i] = (c[i] - d[i] * c[i + 1]) / b[i];
    // Polynomial coefficients.
    b[last] = (y[last] - y[n - 2]) / d[n - 2] + d[n - 2] * (c[n - 2] + 2.0f * c[last]);
    for (int i = 0; i < last; i++) {
        b[i] = (y[i + 1] - y[i]) / d[i] - d[i] * (c[i + 1] + 2.0f * c[i]);
        d[i] = (c[i + 1] - c[i]) / d[i];
        c[i] = 3.0f * c[i];
    }
    c[last] = 3.0f * c[last];
    d[last] = d[n - 2];
}

static int spline_interval = 0;  // the interval of the last evaluation

float spline_eval(int n, double u, const float *x, const float *y, const float *b, const float *c,
                  const float *d)
{
    if (n < 1 || !x || !y || !b || !c || !d) return 0.0f;
    int i = spline_interval;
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
    spline_interval = i;
    const float t = static_cast<float>(u - x[i]);
    return y[i] + t * (b[i] + t * (c[i] + t * d[i]));
}

// 10 raised to the integer part (toward zero) of log10(v), v > 0.
static double decade_of(double v) { return std::pow(10.0, static_cast<int>(std::log10(v))); }

double nice_ceil(double x)
{
    if (x == 0.0 || !std::isfinite(x)) return x;
    const double p = decade_of(std::fabs(x));
    return std::ceil(x / p) * p;
}

double nice_ceil_nonzero(double x) { return x == 0.0 ? 1.0 : nice_ceil(x); }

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
