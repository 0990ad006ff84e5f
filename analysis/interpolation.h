// Pixel values between pixel centres, as the profiles sample them: the
// nearest pixel, bilinear, or a 7 x 7 cubic spline. Pixel centres lie at
// integer positions, x fastest; pixels outside the image read 0. Inline so
// that the profile samplers' inner loops stay plain arithmetic.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

struct pixel_grid {
    const int32_t *data;
    int width, height;

    double at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;
        return data[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Positions this far out are outside every image (and safe to convert to int).
constexpr double INTERP_FAR = 1.0e6;

// Rounding of the samplers' inner loops without a library call: v to the
// nearest integer, halves to even (the current rounding mode), |v| < 2^22.
inline int round_even(float v)
{
    constexpr float magic = 12582912.0f;  // 1.5 * 2^23: the sum keeps no fraction
    return int((v + magic) - magic);
}

// The largest integer not above v, |v| < 2^31.
inline int floor_int(float v)
{
    const int i = int(v);
    return v < float(i) ? i - 1 : i;
}

// The pixel at the position rounded in single precision, halves to even.
inline double grid_nearest(const pixel_grid &g, double x, double y)
{
    if (!(std::fabs(x) < INTERP_FAR && std::fabs(y) < INTERP_FAR)) return 0.0;
    return g.at(round_even(float(x)), round_even(float(y)));
}

// Bilinear between the four pixels around the position; beyond the last
// column (row) the last one's values are held, beyond the first they fade to
// the zero outside.
inline double grid_bilinear(const pixel_grid &g, double x, double y)
{
    if (!(std::fabs(x) < INTERP_FAR && std::fabs(y) < INTERP_FAR)) return 0.0;
    const int ix = floor_int(float(x)), iy = floor_int(float(y));
    const double fx = x - ix, fy = y - iy;
    const int w = g.width, h = g.height;
    if (ix >= 0 && iy >= 0 && ix < w - 1 && iy < h - 1) {
        const int32_t *p = g.data + size_t(iy) * size_t(w) + size_t(ix);
        return (1 - fx) * (1 - fy) * p[0] + fx * (1 - fy) * p[1] + (1 - fx) * fy * p[w] + fx * fy * p[w + 1];
    }
    if (ix == w - 1 && iy == h - 1) return g.at(w - 1, h - 1);
    if (ix == w - 1) return fy * g.at(w - 1, iy + 1) + (1 - fy) * g.at(w - 1, iy);
    if (iy == h - 1) return fx * g.at(ix + 1, h - 1) + (1 - fx) * g.at(ix, h - 1);
    return (1 - fx) * (1 - fy) * g.at(ix, iy) + fx * (1 - fy) * g.at(ix + 1, iy) +
           (1 - fx) * fy * g.at(ix, iy + 1) + fx * fy * g.at(ix + 1, iy + 1);
}

// Spline through the 7 x 7 pixels around the position: 0 outside the image.
// Safe to call from several threads at once.
double grid_spline(const pixel_grid &g, double x, double y);

// The interpolation a lineinterp setting names (another value: bilinear).
enum class interp_kind { nearest, bilinear, spline };
interp_kind interp_from_setting(int lineinterp_value);

inline double grid_sample(const pixel_grid &g, interp_kind k, double x, double y)
{
    switch (k) {
    case interp_kind::nearest: return grid_nearest(g, x, y);
    case interp_kind::spline: return grid_spline(g, x, y);
    default: return grid_bilinear(g, x, y);
    }
}
