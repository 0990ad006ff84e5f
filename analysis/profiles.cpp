// Line, circle (azimuthal) and radial profiles: sampled from the image with
// the chosen interpolation, kept in last_profile and plotted in the Line
// window with their axes and, for a line, the spacing of the spots along it.
#include "analysis/plots.h"

#include "analysis/interpolation.h"
#include "analysis/plot_canvas.h"
#include "analysis/profiles_math.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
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

constexpr double TWO_PI = 6.283185307179586;
// More samples than this are refused as a failed allocation: no screen shows
// them, and a geometry that asks for them comes from a mistake.
constexpr int64_t MAX_PROFILE_POINTS = int64_t(1) << 24;

enum profile_kind { KIND_LINE = 0, KIND_CIRCLE = 1, KIND_RADIAL = 2 };

// What each kind of plot keeps between calls.
struct profile_plot {
    bool have_geometry = false;
    double g[4] = {0, 0, 0, 0};  // line: x0, y0, x1, y1; circle, radial: cx, cy, r
    double zoom = 1.0, zoom_base = 1.0;
    bool drawn = false;          // the numbers below belong to the drawing on the screen
    double lowest = 0, yscale = 1, units = 0;
    int left = 0, bottom = 0, n = 0;
    size_t readout_length = 0;
};
profile_plot plots[3];
int sampled_kind = -1;  // the kind whose samples last_profile holds
int shown_kind = -1;    // the kind drawn last
float q_marks[6];       // q at 0, 1/5, ..., 5/5 of the last geometry drawn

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
    explicit angle_walk(double angle_step) : step(angle_step), cs(std::cos(angle_step)), ss(std::sin(angle_step)) {}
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
        step = k > 0 ? TWO_PI / k : 0.0;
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
        const double a = q * TWO_PI / 4;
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
        for (int64_t i = b0; i < b1; i++) walks[i - b0].start(double(i), int(i * TWO_PI + 1));
        const int sectors = std::max(1, int(TWO_PI * double(b1 - 1) / arc));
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
    const double m = std::floor(TWO_PI * outer + 1);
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
        angle_walk a(TWO_PI / m);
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

double line_length(const double *g) { return std::hypot(g[2] - g[0], g[3] - g[1]); }

// ----- Drawing -------------------------------------------------------------------

struct y_range {
    double lowest, top;
};

// The values' range as shown: a profile that is 0 at its ends (off the image,
// masked) starts its axis near its lowest other value.
y_range value_range(const float *v, int n, double *zoom)
{
    float vmin = v[0], vmax = v[0];
    for (int i = 1; i < n; i++) {
        vmin = std::min(vmin, v[i]);
        vmax = std::max(vmax, v[i]);
    }
    bool has_next = false;
    float vnext = 0;
    for (int i = 0; i < n; i++)
        if (v[i] > vmin && (!has_next || v[i] < vnext)) {
            vnext = v[i];
            has_next = true;
        }
    const double top_value = vmax == 0.0f ? 1.0 : double(vmax);
    double lowest = vmin;
    if (vmin == 0.0f && has_next) {
        const float e = vnext - 0.25f * (vmax - vnext);
        lowest = e < 0 ? vnext : e;
    }
    double top = lowest + (top_value - lowest) * *zoom;
    if (top < lowest + 1) {
        top = lowest + 1;
        *zoom = (lowest + 1) / top_value;
    }
    if (log_scale && top < 4) top = 4;
    return {lowest, top};
}

void draw_value_axis_labels(const plot_canvas &c, int left, double X)
{
    if (!(X > 0)) return;
    const double step = X == 360.0 ? 90.0 : std::nearbyint(nice_ceil_nonzero(X / 5));
    if (!(step >= 1)) return;
    const int A = c.ascent();
    char label[32];
    int steps = 0;
    for (double v = 0; v <= X && steps < 1000; v += step, steps++) {
        const double x = left + std::nearbyint(v * (c.width - left - 3) / X) + 1;
        format_bounded(label, sizeof label, "%d", saturate_to_int32(v));
        c.label(int(x) - c.text_width(label) / 2, c.height - 4, label);
        c.line(x, 1, x, A + 1);
    }
}

void draw_q_axis_labels(const plot_canvas &c, int left)
{
    const int A = c.ascent();
    char label[32];
    for (int k = 1; k <= 4; k++) {
        const double x = left + std::nearbyint(k * (c.width - left - 3) / 5.0) + 1;
        format_bounded(label, sizeof label, "%.3f", q_marks[k]);
        c.label(int(x) - c.text_width(label) / 2, c.height - 4, label);
        c.line(x, 1, x, A + 1);
    }
}

void compute_q_marks(int kind, const double *g)
{
    for (int k = 0; k <= 5; k++) {
        const double f = k / 5.0;
        double x, y;
        if (kind == KIND_LINE) {
            x = g[0] + f * (g[2] - g[0]), y = g[1] + f * (g[3] - g[1]);
        } else if (kind == KIND_CIRCLE) {
            const double a = f * TWO_PI;
            x = g[0] + g[2] * std::cos(a), y = g[1] - g[2] * std::sin(a);
        } else {
            x = g[0], y = g[1] + g[2] * f;
        }
        q_marks[k] = float(q_at(x, y));
    }
}

// The curve through the n values, in the plot style.
void draw_curve(const plot_canvas &c, const float *v, int n, int style, int left, int bottom, double xstep,
                double lowest, double yscale)
{
    auto xs = [&](int i) { return left + 1 + std::nearbyint(i * xstep); };
    auto ys = [&](int i) {
        return std::min(double(c.height), bottom - std::nearbyint((v[i] - lowest) * yscale) - 1);
    };
    segment_batch segs(c);
    if (style == PLOT_DOTS || n == 1) {
        for (int i = 0; i < n; i++) {
            const double x = xs(i), y = ys(i);
            if (x >= -2 && x <= c.width + 2 && y >= -2 && y <= c.height + 2) draw_plus(c.window, c.gc, int(x), int(y));
        }
        return;
    }
    if (style == PLOT_STEPS) {
        double px = left + 1, py = ys(0);
        for (int i = 0; i < n; i++) {
            const double y = ys(i), right = std::nearbyint(xs(i) + xstep / 2);
            if (!(y < 0 && py < 0)) {
                if (i > 0) segs.add(px, py, px, std::max(y, 0.0));
                segs.add(px, y, right, y);
            }
            px = right, py = y;
        }
        return;
    }
    for (int i = 1; i < n; i++) {
        const double y = ys(i), y0 = ys(i - 1);
        if (y >= 0)
            segs.add(xs(i - 1), y0, xs(i), y);
        else if (y0 >= 0)
            segs.add(xs(i - 1), y0, xs(i), 0);
    }
}

// The spacing of the spots along a line: the length of the line, and when
// the spots are regular and far enough apart on the screen their spacing as
// a lattice distance with an arrow of one spacing.
void draw_lattice(const plot_canvas &c, const double *g, const float *v, int n, int sampling, double xstep, int left)
{
    float pixel_spacing = 0.0f;
    const double result =
        line_lattice(v, n, sampling, int(std::nearbyint(g[0])), int(std::nearbyint(g[1])), int(std::nearbyint(g[2])),
                     int(std::nearbyint(g[3])), &pixel_spacing);
    const double length = line_length(g);
    const double N = std::nearbyint(pixel_spacing * xstep * sampling);
    const bool shown = result > 0 && N >= 9 && result <= 400 && length <= image_width / 2.5 && crystal_distance > 0;
    char text[64];
    format_bounded(text, sizeof text, shown ? " Length: %1.1f mm" : "Length: %1.1f mm", length * pixel_size);
    const int x_text = c.width - 25 - c.text_width(text);
    c.text(x_text, 50, text);
    if (!shown) return;
    const double s = std::sin(result * pixel_size / crystal_distance);
    if (s != 0.0) {
        format_bounded(text, sizeof text, "Lattice: %1.1f A", wavelength / s);
        c.text(x_text, 86, text);
    }
    // The arrow, from the highest point toward the higher neighbour one spacing away.
    int top = 0;
    for (int i = 1; i < n; i++)
        if (v[i] >= v[top]) top = i;
    const int sp = int(std::nearbyint(pixel_spacing * sampling));
    int dir = 1;
    if (top + sp >= n)
        dir = -1;
    else if (top - sp >= 0 && v[top - sp] > v[top + sp])
        dir = -1;
    const double x0 = left + 1 + std::nearbyint(top * xstep), x1 = x0 + dir * N, y = c.height / 2;
    segment_batch segs(c);
    segs.add(x0, y, x1, y);
    segs.add(x1, y, x1 - dir * 5, y - 5);
    segs.add(x1, y, x1 - dir * 5, y + 5);
    segs.add(x0, y, x0 + dir * 5, y - 5);
    segs.add(x0, y, x0 + dir * 5, y + 5);
}

void draw_profile(int kind, profile_plot &P, const double *g, int sampling, int style)
{
    const plot_canvas c = plot_canvas::line_window();
    P.drawn = false;
    const int n = last_profile.count;
    if (!c.ready() || n < 1) return;
    const float *v = last_profile.values.data();
    const y_range range = value_range(v, n, &P.zoom);

    c.clear();
    c.foreground(foreground_pixel);
    const int left = draw_y_axis(c.window, c.gc, c.font, c.width, c.height, range.lowest, range.top);
    double X = 360.0;  // the x axis' range: micrometres, or degrees around the circle
    if (kind == KIND_LINE) X = pixel_size * line_length(g) * 1000.0;
    if (kind == KIND_RADIAL) X = double(n) / sampling * pixel_size * 1000.0;
    compute_q_marks(kind, g);
    if (q_axis)
        draw_q_axis_labels(c, left);
    else
        draw_value_axis_labels(c, left, X);

    const int h = c.height - c.ascent();
    const int bottom = h - 2;
    const double yscale = (h - 4) / (range.top - range.lowest);
    const int span = c.width - left - 2;
    const double xstep = n > 1 ? double(span) / (n - 1) : 0.0;
    draw_curve(c, v, n, style, left, bottom, xstep, range.lowest, yscale);
    if (kind == KIND_LINE && !q_axis) draw_lattice(c, g, v, n, sampling, xstep, left);

    P.drawn = true;
    P.lowest = range.lowest;
    P.yscale = yscale;
    P.units = span > 0 ? X / span : 0.0;
    P.left = left;
    P.bottom = bottom;
    P.n = n;
    P.readout_length = 0;
    shown_kind = kind;
}

// The plot coordinates under the window point (wx, wy), in the plot's corner.
void draw_plot_readout(int kind, const profile_plot &P, int wx, int wy, profile_plot *state)
{
    if (!P.drawn || shown_kind != kind || P.n < 1) return;
    const plot_canvas c = plot_canvas::line_window();
    if (!c.ready()) return;
    const int Y = saturate_round_to_int32((P.bottom - wy - 2) / P.yscale + P.lowest);
    char text[64];
    if (!q_axis) {
        format_bounded(text, sizeof text, "X: %d Y: %d", saturate_round_to_int32((wx - P.left - 1) * P.units), Y);
    } else {
        double k;
        if (kind == KIND_CIRCLE) {
            const int d = c.width - P.left - 1;
            k = d > 0 ? double(wx - P.left - 1) * P.n / d : 0;
        } else {
            const int d = c.width - P.left - 2;
            k = d > 0 ? double(P.n) * (wx - P.left - 2) / d : 0;
        }
        const int index = int(std::clamp(k, 0.0, double(P.n - 1)));
        const float q = sampled_kind == kind && index < int(last_profile.x_values.size()) ? last_profile.x_values[size_t(index)]
                                                                                          : 0.0f;
        format_bounded(text, sizeof text, "X: %1.3f Y: %d", q, Y);
    }
    const size_t len = strlen(text);
    c.foreground(foreground_pixel);
    XSetBackground(c.dpy, c.gc, background_pixel);
    if (len < state->readout_length) {
        char blanks[64];
        const size_t b = std::min(state->readout_length, sizeof blanks - 1);
        memset(blanks, ' ', b);
        blanks[b] = '\0';
        c.image_text(P.left + 25, 25, blanks);
    }
    c.image_text(P.left + 25, 25, text);
    state->readout_length = len;
}

double dragged_zoom(double base, double current)
{
    if (vscale_press_y == NO_VSCALE_DRAG) return current;
    if (vscale_drag_y < 1) return base / double(vscale_press_y - vscale_drag_y + 1);
    return base * double(vscale_drag_y) / double(std::max(vscale_press_y, 1));
}

bool all_equal(const double *g, int count, double code)
{
    for (int i = 0; i < count; i++)
        if (g[i] != code) return false;
    return true;
}

// The geometry checks and the sampling of one kind; false when nothing is to be drawn.
bool sample_profile(int kind, const double *g, int width, int sampling)
{
    const char *sample_message = kind == KIND_RADIAL ? "Warning: sample = %d\n" : "Error sample = %d\n";
    if (kind == KIND_LINE ? line_length(g) < 3.0 : !(g[2] > 0.0)) return false;
    if (sampling < 1) {
        fprintf(stderr, sample_message, sampling);
        return false;
    }
    if (kind == KIND_LINE && width < 1) {
        fprintf(stderr, "Error linewidth = %d\n", width);
        return false;
    }
    const interp_kind ik = interp_from_setting(lineinterp);
    int64_t n = 0;
    const int hw = linewidth / 2;
    if (kind == KIND_LINE) n = line_profile_points(line_length(g), sampling);
    if (kind == KIND_CIRCLE) n = azimuthal_count(g[2] + hw, sampling);
    if (kind == KIND_RADIAL) {
        const double m = std::floor(g[2] + 1);
        n = m > double(MAX_PROFILE_POINTS) ? MAX_PROFILE_POINTS + 1 : int64_t(sampling) * int64_t(m);
    }
    if (!make_room(n)) return false;
    float *v = last_profile.values.data(), *q = last_profile.x_values.data();
    const int count = int(n);
    if (image_ready()) {
        if (kind == KIND_LINE) {
            sample_line(ik, g[0], g[1], g[2], g[3], width, sampling, count, v, q);
        } else if (kind == KIND_CIRCLE) {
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
    last_profile.kind = kind == KIND_LINE ? RB_LINE : kind == KIND_CIRCLE ? RB_CIRCLE_ABOUT_PRESS : RB_RADIAL;
    last_profile.interpolation = lineinterp;
    if (kind == KIND_LINE) {
        last_profile.start_x = saturate_round_to_int32(g[0]);
        last_profile.start_y = saturate_round_to_int32(g[1]);
        last_profile.end_x = saturate_round_to_int32(g[2]);
        last_profile.end_y = saturate_round_to_int32(g[3]);
    } else {
        last_profile.start_x = saturate_round_to_int32(g[0]);
        last_profile.start_y = saturate_round_to_int32(g[1]);
        last_profile.end_x = saturate_round_to_int32(kind == KIND_CIRCLE ? g[2] - hw : g[2]);
        last_profile.end_y = 0;
    }
    sampled_kind = kind;
    return true;
}

// The procedure the three plots share.
void plot_profile(int kind, const double *args, int width, int sampling, int y_mode)
{
    profile_plot &P = plots[kind];
    const int nargs = kind == KIND_LINE ? 4 : 3;
    if (all_equal(args, kind == KIND_LINE ? 4 : 3, PLOT_FIX_SCALE)) {
        P.zoom_base = P.zoom;
        return;
    }
    if (y_mode == PLOT_READOUT) {
        draw_plot_readout(kind, P, int(args[0]), int(args[1]), &P);
        return;
    }
    const bool redraw = all_equal(args, nargs, PLOT_REDRAW);
    const bool recompute = all_equal(args, nargs, PLOT_RECOMPUTE);
    double g[4] = {0, 0, 0, 0};
    if (redraw || recompute) {
        if (!P.have_geometry) return;
        std::copy(P.g, P.g + 4, g);
        P.zoom = dragged_zoom(P.zoom_base, P.zoom);
    } else {
        std::copy(args, args + nargs, g);
    }
    if (redraw && sampled_kind == kind) {
        if (kind == KIND_LINE ? line_length(g) < 3.0 : !(g[2] > 0.0)) return;
        sampling = last_profile.sampling;
    } else {
        // A new geometry, a recomputation, or a redraw of a kind whose
        // samples another kind has replaced since.
        if (redraw) {
            width = last_profile.width;
            sampling = std::max(sampling, 1);
        }
        if (!sample_profile(kind, g, width, sampling)) return;
        if (!redraw && !recompute) P.zoom = P.zoom_base = 1.0;
        std::copy(g, g + 4, P.g);
        P.have_geometry = true;
    }
    draw_profile(kind, P, g, sampling, y_mode);
}

}  // namespace

int line_profile_points(double length, int sampling)
{
    if (!(length >= 0) || length > double(MAX_PROFILE_POINTS)) return int(MAX_PROFILE_POINTS) + 1;
    if (sampling == 1) return int(length + 1);
    return sampling * (int(1 + length) - 1) + 1;
}

int azimuthal_points(double outer, int sampling) { return azimuthal_count(outer, sampling); }

int azimuthal_profile(const int32_t *data, int width, int height, double cx, double cy, double inner,
                      double outer, float *values, int sampling, float *q_values)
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
    const int64_t work = int64_t((lw * 0.5 + m + 1) * TWO_PI * sampling + 1);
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
            const int np = annulus_profile(g, kind, cx, cy, centre - hw, centre + hw, buffer.data(), sampling, nullptr);
            double sum = 0.0;
            for (int k = 0; k < np; k++) sum += buffer[size_t(k)];
            values[i] = np > 0 ? float(sum / np) : 0.0f;
        }
    });
}

void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode)
{
    const double args[4] = {x0, y0, x1, y1};
    plot_profile(KIND_LINE, args, width, sampling, y_mode);
}

void plot_azimuthal_profile(double cx, double cy, double r, int sampling, int y_mode)
{
    const double args[4] = {cx, cy, r, 0};
    plot_profile(KIND_CIRCLE, args, linewidth, sampling, y_mode);
}

void plot_radial_profile(double cx, double cy, double r, int sampling, int y_mode)
{
    const double args[4] = {cx, cy, r, 0};
    plot_profile(KIND_RADIAL, args, linewidth, sampling, y_mode);
}
