// Box statistics and the three-point measurement.
#include "analysis/measurements.h"

#include <algorithm>
#include <cmath>

box_values box_statistics_of(const int32_t *data, int width, int height, int64_t x0, int64_t y0, int64_t box_width,
                             int64_t box_height, bool positive_only)
{
    box_values r = {0, 0.0, 0.0, 0, 0};
    if (!data || width <= 0 || height <= 0 || box_width <= 0 || box_height <= 0) return r;
    // Rows and columns outside the image are skipped.
    const int64_t c0 = std::max<int64_t>(x0, 0), c1 = std::min<int64_t>(x0 + box_width, width);
    const int64_t r0 = std::max<int64_t>(y0, 0), r1 = std::min<int64_t>(y0 + box_height, height);
    int64_t n = 0, sum = 0;
    __int128 squares = 0;
    int32_t lo = 0, hi = 0;
    for (int64_t y = r0; y < r1; y++) {
        const int32_t *row = data + y * width;
        for (int64_t x = c0; x < c1; x++) {
            const int32_t v = row[x];
            if (positive_only && v <= 0) continue;
            // The extremes start from the first value counted, not from a
            // guess that a value beyond it would never be replaced.
            if (n == 0) {
                lo = hi = v;
            } else {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            n++;
            sum += v;
            squares += static_cast<__int128>(int64_t(v) * v);
        }
    }
    if (n == 0) return r;
    r.count = n;
    r.average = double(sum) / double(n);
    r.minimum = lo;
    r.maximum = hi;
    if (n > 1) {
        const __int128 spread = squares * n - static_cast<__int128>(sum) * sum;
        r.sdev = std::sqrt(double(spread) / (double(n) * double(n - 1)));
    }
    return r;
}

namespace {

double point_distance(const double x[3], const double y[3], int a, int b)
{
    return std::hypot(x[a] - x[b], y[a] - y[b]);
}

// Degrees of an angle given in radians, by the constant the program uses.
double degrees(double radians) { return radians * 360.0 / 6.283185307179586; }

}  // namespace

three_point_result evaluate_three_points(const double x[3], const double y[3], double pixel_size_mm,
                                         double centre_x_mm, double centre_y_mm, double distance_mm)
{
    three_point_result r = {false, 0.0, 0.0, 0.0};
    const double d01 = point_distance(x, y, 0, 1), d12 = point_distance(x, y, 1, 2),
                 d20 = point_distance(x, y, 2, 0);
    const bool c01 = d01 < THREE_POINT_CLOSE, c12 = d12 < THREE_POINT_CLOSE, c20 = d20 < THREE_POINT_CLOSE;
    double dx, dy;
    // The point apart from a close pair, against the pair's midpoint.
    auto apart = [&](int single, int a, int b) {
        dx = (x[single] - (x[a] + x[b]) / 2) * pixel_size_mm;
        dy = (y[single] - (y[a] + y[b]) / 2) * pixel_size_mm;
    };
    if (c01 && c12 && c20) {
        dx = centre_x_mm - (x[0] + x[1] + x[2]) / 3 * pixel_size_mm;
        dy = centre_y_mm - (y[0] + y[1] + y[2]) / 3 * pixel_size_mm;
    } else if (c01) {
        apart(2, 0, 1);
    } else if (c12) {
        apart(0, 1, 2);
    } else if (c20) {
        apart(1, 2, 0);
    } else {
        // Law of cosines at the second point. Rounding can put the cosine of a
        // straight line just beyond 1: clamped, so the angle is 180, not NaN.
        const double c = (d12 * d12 + d01 * d01 - d20 * d20) / (2 * d01 * d12);
        r.is_angle = true;
        r.angle = degrees(std::acos(std::clamp(c, -1.0, 1.0)));
        return r;
    }
    // atan2 equals atan(offset / distance) for a positive distance and stays a
    // number for a distance of 0.
    r.horizontal = degrees(std::atan2(dx, distance_mm));
    r.vertical = degrees(std::atan2(dy, distance_mm));
    return r;
}
