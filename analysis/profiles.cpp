// Line, circle (azimuthal) and radial profiles: sampled from the image with
// the chosen interpolation and kept in last_profile, which the Line window
// plots (imagedisplay/profile_plots.cpp) and the Save window writes out.
#include "analysis/plot_values.h"

#include "analysis/interpolation.h"
#include "analysis/profiles_math.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/points.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

line_profile last_profile;

static void radial_samples(const pixel_grid &g, interp_kind kind, double cx, double cy, int m, int sampling,
                           float *values);

namespace {

// More samples than this are refused as a failed allocation: no screen shows
// them, and a geometry that asks for them comes from a mistake.
constexpr int64_t MAX_PROFILE_POINTS = int64_t(1) << 24;
profile_kind sampled_kind = PROFILE_NONE;  // the kind whose samples last_profile holds

pixel_grid image_grid() { return pixel_grid{marimage.data, image_width, image_height}; }

bool image_ready() { return marimage.data && image_width > 0 && image_height > 0; }

// Room for n values (and the one more the radial sampler writes).
bool make_room(int64_t n)
{
    try {
        if (n < 0 || n > MAX_PROFILE_POINTS) throw std::bad_alloc();
        if (int64_t(last_profile.values.size()) < n + 1) {
            last_profile.values.resize(size_t(n + 1 + 4096));
            last_profile.x_values.resize(size_t(n + 1 + 4096));
        }
        return true;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "Error: memory allocation error\n");
        last_profile.count = 0;
        return false;
    }
}

// A rotation by a fixed step, re-aimed every 256 steps so that the error of
// the recurrence stays far below a pixel.
struct angle_walk {
    double step, c = 1.0, s = 0.0, cs, ss;
    int j = 0;
    explicit angle_walk(double angle_step) : step(angle_step), cs(std::cos(angle_step)), ss(std::sin(angle_step))
    {
    }
    void next()
    {
        j++;
        if ((j & 255) == 0) {
            c = std::cos(step * j);
            s = std::sin(step * j);
        } else {
            const double nc = c * cs - s * ss;
            s = s * cs + c * ss;
            c = nc;
        }
    }
};

// Radius order that gives every contiguous range of tasks a like share of
// work, the work of a radius growing with it: 0, m, 1, m - 1, ...
int64_t balanced_radius(int64_t t, int64_t last) { return (t % 2 == 0) ? t / 2 : last - t / 2; }

// Walks around the circle of radius r: the samples at the k angles
// 2 pi j / k, starting to the right of the centre and turning toward smaller
// y, summed. The walk can stop at any j and go on later. Four rotations run
// side by side so that the processor overlaps them; each is re-aimed every 256
// turns so that the recurrence's error stays far below a pixel.
struct circle_walk {
    static constexpr int L = 4;
    double r = 0, step = 0, cL = 1, sL = 0;
    double c[L] = {}, s[L] = {}, sum[L] = {};
    int k = 0, j = 0;

    void start(double radius, int angles)
    {
        r = radius;
        k = angles;
        j = 0;
        step = k > 0 ? two_pi / k : 0.0;
        cL = std::cos(step * L);
        sL = std::sin(step * L);
        for (double &v : sum) v = 0.0;
        aim();
    }

    void aim()
    {
        for (int q = 0; q < L; q++) {
            c[q] = std::cos(step * (j + q));
            s[q] = std::sin(step * (j + q));
        }
    }

    // The samples up to (not including) angle index end, in whole groups of L
    // unless end is k.
    template <typename Sample> void run(int end, double cx, double cy, Sample &&sample)
    {
        for (; j + L <= end; j += L) {
            if (j != 0 && (j & 1023) == 0) aim();
            for (int q = 0; q < L; q++) sum[q] += sample(cx + r * c[q], cy - r * s[q]);
            for (int q = 0; q < L; q++) {
                const double nc = c[q] * cL - s[q] * sL;
                s[q] = s[q] * cL + c[q] * sL;
                c[q] = nc;
            }
        }
        if (end == k)
            for (int q = 0; j < k; j++, q++) sum[q] += sample(cx + r * c[q], cy - r * s[q]);
    }

    double mean() const { return k > 0 ? (sum[0] + sum[1] + sum[2] + sum[3]) / k : 0.0; }
};

// True when the arc of radius r about (cx, cy) between the angles a0 and a1
// (0 <= a0 <= a1 <= 2 pi, y turning toward smaller values) lies wholly more
// than a pixel outside the image, where every interpolation reads 0.
bool arc_outside(const pixel_grid &g, double cx, double cy, double r, double a0, double a1)
{
    double x0 = cx + r * std::cos(a0), x1 = cx + r * std::cos(a1);
    double y0 = cy - r * std::sin(a0), y1 = cy - r * std::sin(a1);
    double xmin = std::min(x0, x1), xmax = std::max(x0, x1), ymin = std::min(y0, y1), ymax = std::max(y0, y1);
    // The arc's extreme points where it passes an axis.
    for (int q = 0; q <= 4; q++) {
        const double a = q * two_pi / 4;
        if (a <= a0 || a >= a1) continue;
        const double x = cx + r * std::cos(a), y = cy - r * std::sin(a);
        xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    constexpr double margin = 2.5;
    return xmax < -margin || xmin > g.width - 1 + margin || ymax < -margin || ymin > g.height - 1 + margin;
}

// The circle means of the radii first..last-1 (k = (int)(2 pi i + 1) angles
// each). A few radii go round together, sector by sector, so that the pixels
// and pages one circle reads are still at hand for the next; sectors that lie
// off the image are passed over (their samples read 0).
template <typename Sample>
void circle_means(const pixel_grid &g, int64_t first, int64_t last, double cx, double cy, float *values,
                  Sample &&sample)
{
    constexpr int64_t block = 32;
    constexpr double arc = 96.0;  // pixels of the outermost circle per sector
    circle_walk walks[block];
    for (int64_t b0 = first; b0 < last; b0 += block) {
        const int64_t b1 = std::min(last, b0 + block);
        for (int64_t i = b0; i < b1; i++) walks[i - b0].start(double(i), int(i * two_pi + 1));
        const int sectors = std::max(1, int(two_pi * double(b1 - 1) / arc));
        for (int sec = 1; sec <= sectors; sec++)
            for (int64_t i = b0; i < b1; i++) {
                circle_walk &w = walks[i - b0];
                const int end = sec == sectors ? w.k : int(int64_t(w.k) * sec / sectors);
                // Whole groups of the walk lie between the sector's ends.
                const int from = w.j, to = end == w.k ? w.k : end - end % circle_walk::L;
                if (to - from >= 64 && arc_outside(g, cx, cy, w.r, w.step * from, w.step * to)) {
                    w.j = to;
                    if (to < w.k) w.aim();
                    continue;
                }
                w.run(end, cx, cy, sample);
            }
        for (int64_t i = b0; i < b1; i++) values[i] = float(walks[i - b0].mean());
    }
}

// Calls body with the sampler of the interpolation, so that the choice is
// made once and not at every sample.
template <typename Body> void with_sampler(const pixel_grid &g, interp_kind kind, Body &&body)
{
    switch (kind) {
    case interp_kind::nearest: body([&g](double x, double y) { return grid_nearest(g, x, y); }); break;
    case interp_kind::spline: body([&g](double x, double y) { return grid_spline(g, x, y); }); break;
    default: body([&g](double x, double y) { return grid_bilinear(g, x, y); }); break;
    }
}

// ----- Sampling ----------------------------------------------------------------

int azimuthal_count(double outer, int sampling)
{
    const double m = std::floor(two_pi * outer + 1);
    if (!(m > 0)) return 0;
    if (m * std::max(sampling, 1) > double(MAX_PROFILE_POINTS)) return int(MAX_PROFILE_POINTS) + 1;
    return int(m) * (sampling != 1 ? sampling : 1);
}

// The azimuthal profile with the interpolation chosen once by the caller.
int annulus_profile(const pixel_grid &g, interp_kind kind, double cx, double cy, double inner, double outer,
                    float *values, int sampling, float *q_values)
{
    if (inner > outer) std::swap(inner, outer);
    const int m = azimuthal_count(outer, sampling);
    if (m <= 0 || m > MAX_PROFILE_POINTS) return 0;
    const double r0 = std::max(0.0, inner);
    const int radii = int(std::floor(outer - r0)) + 1;
    const double middle = (r0 + outer) / 2;
    with_sampler(g, kind, [&](auto sample) {
        angle_walk a(two_pi / m);
        for (int k = 0; k < m; k++, a.next()) {
            double sum = 0.0;
            for (int j = 0; j < radii; j++) {
                const double r = r0 + j;
                sum += sample(cx + r * a.c, cy - r * a.s);
            }
            values[k] = float(radii > 0 ? sum / radii : 0.0);
            if (q_values) q_values[k] = float(q_at(cx + middle * a.c, cy - middle * a.s));
        }
    });
    return m;
}

void sample_line(interp_kind kind, double x0, double y0, double x1, double y1, int width, int sampling, int n,
                 float *values, float *q)
{
    const pixel_grid g = image_grid();
    const double dx = n > 1 ? (x1 - x0) / (n - 1) : 0.0, dy = n > 1 ? (y1 - y0) / (n - 1) : 0.0;
    const bool along_row = std::nearbyint(y0) == std::nearbyint(y1);
    const bool along_column = !along_row && std::nearbyint(x0) == std::nearbyint(x1);
    double s = 0.0, c = 0.0;
    sin_cos(std::atan2(x0 - x1, y1 - y0), &s, &c);
    const int across = width * sampling + 1;
    for (int i = 0; i < n; i++) {
        const double px = x0 + i * dx, py = y0 + i * dy;
        double v;
        if (width == 1) {
            v = grid_sample(g, kind, px, py);
        } else {
            double sum = 0.0;
            for (int j = 0; j < across; j++) {
                const double t = -width / 2.0 + double(j) / sampling;
                if (along_row)
                    sum += grid_sample(g, kind, px, y0 + t);
                else if (along_column)
                    sum += grid_sample(g, kind, x0 + t, py);
                else
                    sum += grid_sample(g, kind, px + t * c, py + t * s);
            }
            v = sum / across;
        }
        values[i] = float(v);
        q[i] = float(along_row ? q_at(px, y0) : along_column ? q_at(x0, py) : q_at(px, py));
    }
}

}  // namespace

bool sample_profile(profile_kind kind, const double *g, int width, int sampling)
{
    const char *sample_message = kind == PROFILE_RADIAL ? "Warning: sample = %d\n" : "Error sample = %d\n";
    if (!profile_has_extent(kind, g)) return false;
    if (sampling < 1) {
        fprintf(stderr, sample_message, sampling);
        return false;
    }
    if (kind == PROFILE_LINE && width < 1) {
        fprintf(stderr, "Error linewidth = %d\n", width);
        return false;
    }
    const interp_kind ik = interp_from_setting(lineinterp);
    int64_t n = 0;
    const int hw = linewidth / 2;
    if (kind == PROFILE_LINE) n = line_profile_points(profile_line_length(g), sampling);
    if (kind == PROFILE_CIRCLE) n = azimuthal_count(g[2] + hw, sampling);
    if (kind == PROFILE_RADIAL) {
        const double m = std::floor(g[2] + 1);
        n = m > double(MAX_PROFILE_POINTS) ? MAX_PROFILE_POINTS + 1 : int64_t(sampling) * int64_t(m);
    }
    if (!make_room(n)) return false;
    float *v = last_profile.values.data(), *q = last_profile.x_values.data();
    const int count = int(n);
    if (image_ready()) {
        if (kind == PROFILE_LINE) {
            sample_line(ik, g[0], g[1], g[2], g[3], width, sampling, count, v, q);
        } else if (kind == PROFILE_CIRCLE) {
            annulus_profile(image_grid(), ik, g[0], g[1], g[2] - hw, g[2] + hw, v, sampling, q);
        } else {
            radial_samples(image_grid(), ik, g[0], g[1], int(std::floor(g[2] + 1)), sampling, v);
            for (int i = 0; i < count; i++)
                q[i] = float(q_at(g[0], g[1] + g[2] * (count > 1 ? double(i) / (count - 1) : 0.0)));
        }
    } else {
        std::fill(v, v + count, 0.0f);
        std::fill(q, q + count, 0.0f);
    }
    last_profile.count = count;
    last_profile.width = width;
    last_profile.sampling = sampling;
    // The Save window writes the header of the profile's own kind, whatever
    // the rubber band has become since.
    last_profile.kind = kind == PROFILE_LINE     ? RB_LINE
                        : kind == PROFILE_CIRCLE ? RB_CIRCLE_ABOUT_PRESS
                                                 : RB_RADIAL;
    last_profile.interpolation = lineinterp;
    if (kind == PROFILE_LINE) {
        last_profile.start_x = saturate_round_to_int32(g[0]);
        last_profile.start_y = saturate_round_to_int32(g[1]);
        last_profile.end_x = saturate_round_to_int32(g[2]);
        last_profile.end_y = saturate_round_to_int32(g[3]);
    } else {
        last_profile.start_x = saturate_round_to_int32(g[0]);
        last_profile.start_y = saturate_round_to_int32(g[1]);
        last_profile.end_x = saturate_round_to_int32(kind == PROFILE_CIRCLE ? g[2] - hw : g[2]);
        last_profile.end_y = 0;
    }
    sampled_kind = kind;
    return true;
}

profile_kind sampled_profile_kind() { return sampled_kind; }

double profile_line_length(const double *g) { return std::hypot(g[2] - g[0], g[3] - g[1]); }

bool profile_has_extent(profile_kind kind, const double *g)
{
    return kind == PROFILE_LINE ? !(profile_line_length(g) < 3.0) : g[2] > 0.0;
}

int line_profile_points(double length, int sampling)
{
    if (!(length >= 0) || length > double(MAX_PROFILE_POINTS)) return int(MAX_PROFILE_POINTS) + 1;
    if (sampling == 1) return int(length + 1);
    return sampling * (int(1 + length) - 1) + 1;
}

int azimuthal_points(double outer, int sampling) { return azimuthal_count(outer, sampling); }

int azimuthal_profile(const int32_t *data, int width, int height, double cx, double cy, double inner, double outer,
                      float *values, int sampling, float *q_values)
{
    if (!data || !values || width <= 0 || height <= 0) return 0;
    return annulus_profile(pixel_grid{data, width, height}, interp_from_setting(lineinterp), cx, cy, inner, outer,
                           values, sampling, q_values);
}

void radius(const int32_t *data, int width, int height, double cx, double cy, int m, int sampling, float *values)
{
    if (!values || m < 0 || sampling < 1) return;
    if (!data || width <= 0 || height <= 0) {
        std::fill(values, values + int64_t(sampling) * m + 1, 0.0f);
        return;
    }
    radial_samples(pixel_grid{data, width, height}, interp_from_setting(lineinterp), cx, cy, m, sampling, values);
}

static void radial_samples(const pixel_grid &g, interp_kind kind, double cx, double cy, int m, int sampling,
                           float *values)
{
    const int64_t count = int64_t(sampling) * m + 1;
    const int lw = std::max(linewidth, 1);
    if (sampling == 1 && lw == 1) {
        // Chunks of equal area, each taken from its smallest radius up, so
        // that one circle finds the next one's pixels still in the cache.
        constexpr int64_t chunks = 256;
        auto bound = [count](int64_t c) { return int64_t(double(count) * std::sqrt(double(c) / chunks)); };
        with_sampler(g, kind, [&](auto sample) {
            parallel_ranges(chunks, 1, [&](int64_t first, int64_t last) {
                circle_means(g, bound(first), bound(last), cx, cy, values, sample);
            });
        });
        return;
    }
    // Each radius the mean of the azimuthal profile of its annulus.
    const int hw = lw / 2;
    const int64_t work = int64_t((lw * 0.5 + m + 1) * two_pi * sampling + 1);
    if (work > MAX_PROFILE_POINTS) {
        fprintf(stderr, "vesk: memory allocation error in radius(). Could not alloc %d bytes.\n",
                saturate_to_int32(double(work) * sizeof(float)));
        std::fill(values, values + count, 0.0f);
        return;
    }
    parallel_ranges(count, 4, [&](int64_t begin, int64_t end) {
        std::vector<float> buffer;
        try {
            buffer.resize(size_t(work) + size_t(sampling) + 1);
        } catch (const std::bad_alloc &) {
            for (int64_t t = begin; t < end; t++) values[balanced_radius(t, count - 1)] = 0.0f;
            return;
        }
        for (int64_t t = begin; t < end; t++) {
            const int64_t i = balanced_radius(t, count - 1);
            const double centre = double(i) / sampling;
            const int np =
                annulus_profile(g, kind, cx, cy, centre - hw, centre + hw, buffer.data(), sampling, nullptr);
            double sum = 0.0;
            for (int k = 0; k < np; k++) sum += buffer[size_t(k)];
            values[i] = np > 0 ? float(sum / np) : 0.0f;
        }
    });
}
