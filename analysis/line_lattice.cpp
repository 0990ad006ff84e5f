// Regularly spaced spots along a line profile and their spacing: the peaks
// of the profile are confirmed as spots, refined to the spline maximum,
// paired, and the most common spacing is averaged along the fitted line.
#include "analysis/plot_values.h"

#include "analysis/profiles_math.h"
#include "analysis/statistics.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t MAX_PEAKS = 64;
constexpr size_t MAX_PAIRS = 64;

struct line_peak {
    float x = 0, y = 0;             // image pixels
    double azimuth = 0, polar = 0;  // seen from the crystal
    int index = 0;                  // place along the profile
    float strength = 0;             // I/sigma
    float value = 0;
    int used = 0;  // in a pair of the lattice spacing
};

int pixel_at(int x, int y)
{
    if (x < 0 || y < 0 || x >= image_width || y >= image_height) return 0;
    return marimage.data[size_t(y) * size_t(image_width) + size_t(x)];
}

float strength_at(int x, int y)
{
    const double a = spot_i_over_sigma(marimage.data, image_width, image_height, x, y, 0);
    const double b = spot_i_over_sigma_quick(marimage.data, image_width, image_height, x, y);
    return float(std::max(a, b));
}

double crystal_distance_px() { return pixel_size > 0.0 ? crystal_distance / pixel_size : 0.0; }

void set_angles(line_peak *p)
{
    const double dx = p->x - beam_x_px, dy = p->y - beam_y_px;
    p->azimuth = std::atan2(dy, dx);
    p->polar = std::atan2(std::sqrt(dx * dx + dy * dy), crystal_distance_px());
}

// The angle between the two peaks' directions from the crystal, times the
// crystal distance: their distance as an arc, in pixels.
double arc_distance(const line_peak &a, const line_peak &b)
{
    const double D = crystal_distance_px();
    const double sa = std::sin(a.polar), sb = std::sin(b.polar);
    const double ua[3] = {sa * std::cos(a.azimuth), sa * std::sin(a.azimuth), std::cos(a.polar)};
    const double ub[3] = {sb * std::cos(b.azimuth), sb * std::sin(b.azimuth), std::cos(b.polar)};
    // A direction of length 0 (a peak on the beam centre at distance 0) has no angle.
    if (D == 0.0 && ((a.x == beam_x_px && a.y == beam_y_px) || (b.x == beam_x_px && b.y == beam_y_px))) return 0.0;
    // The angle from its sine and cosine: exact also for the small angles of far detectors.
    const double cx = ua[1] * ub[2] - ua[2] * ub[1], cy = ua[2] * ub[0] - ua[0] * ub[2],
                 cz = ua[0] * ub[1] - ua[1] * ub[0];
    const double dot = ua[0] * ub[0] + ua[1] * ub[1] + ua[2] * ub[2];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot) * D;
}

double pixel_distance(const line_peak &a, const line_peak &b)
{
    return std::hypot(double(a.x) - b.x, double(a.y) - b.y);
}

// The spline maximum over the 9 x 9 box about the peak, on a quarter-pixel grid.
void refine(line_peak *p)
{
    const int px = int(p->x), py = int(p->y);
    int32_t box[81];
    extract_box(marimage.data, image_width, image_height, box, 9, 9, px - 4, py - 4);
    float knots_x[9], knots_y[9];
    float rb[9][9], rc[9][9], rd[9][9], rv[9][9];
    for (int k = 0; k < 9; k++) {
        knots_x[k] = float(px - 4 + k);
        knots_y[k] = float(py - 4 + k);
    }
    for (int j = 0; j < 9; j++) {
        for (int k = 0; k < 9; k++) rv[j][k] = float(box[j * 9 + k]);
        spline_setup(9, knots_x, rv[j], rb[j], rc[j], rd[j]);
    }
    float best = -10000.0f;
    double sum_x = 0, sum_y = 0;
    int ties = 0;
    for (int a = 0; a <= 32; a++) {
        const double xx = px - 4 + 0.25 * a;
        float col[9], b[9], c[9], d[9];
        for (int j = 0; j < 9; j++) col[j] = spline_eval(9, xx, knots_x, rv[j], rb[j], rc[j], rd[j]);
        spline_setup(9, knots_y, col, b, c, d);
        for (int e = 0; e <= 32; e++) {
            const double yy = py - 4 + 0.25 * e;
            const float v = spline_eval(9, yy, knots_y, col, b, c, d);
            if (v > best) {
                best = v;
                sum_x = xx, sum_y = yy, ties = 1;
            } else if (v == best && ties > 0) {
                sum_x += xx, sum_y += yy, ties++;
            }
        }
    }
    if (ties > 0) {
        p->x = float(sum_x / ties);
        p->y = float(sum_y / ties);
        p->value = best;
    }
    p->strength = strength_at(int(p->x), int(p->y));
}

struct pair_stats {
    double mean_arc = 0, mean_pixels = 0, sd = 0;
    size_t count = 0;
};

// Pairs whose arc distance lies within tol of g (at most MAX_PAIRS), marking
// their peaks as used when asked.
pair_stats collect_pairs(std::vector<line_peak> *peaks, double g, double tol, bool mark)
{
    std::vector<double> arcs;
    double pixels = 0;
    for (size_t i = 0; i < peaks->size() && arcs.size() < MAX_PAIRS; i++)
        for (size_t j = i + 1; j < peaks->size() && arcs.size() < MAX_PAIRS; j++) {
            const double d = arc_distance((*peaks)[i], (*peaks)[j]);
            if (std::fabs(d - g) > tol) continue;
            arcs.push_back(d);
            pixels += pixel_distance((*peaks)[i], (*peaks)[j]);
            if (mark) (*peaks)[i].used = (*peaks)[j].used = 1;
        }
    pair_stats s;
    s.count = arcs.size();
    if (arcs.empty()) return s;
    double sum = 0;
    for (double d : arcs) sum += d;
    s.mean_arc = sum / double(arcs.size());
    s.mean_pixels = pixels / double(arcs.size());
    if (arcs.size() > 1) {
        double q = 0;
        for (double d : arcs) q += (d - s.mean_arc) * (d - s.mean_arc);
        s.sd = std::sqrt(q / double(arcs.size() - 1));
    }
    return s;
}

// The line through the used peaks, and every peak moved to its foot on it.
// A line closer to vertical is fitted as x over y, so that it is not flattened.
void straighten(std::vector<line_peak> *peaks)
{
    std::vector<float> xs, ys;
    for (const line_peak &p : *peaks)
        if (p.used) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
    if (xs.size() < 2) return;
    const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
    const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
    const bool steep = (*ymax - *ymin) > (*xmax - *xmin);
    float a = 0, b = 0;
    if (steep)
        fit_line(int(xs.size()), ys.data(), xs.data(), &a, &b);
    else
        fit_line(int(xs.size()), xs.data(), ys.data(), &a, &b);
    for (line_peak &p : *peaks) {
        // Foot of the perpendicular on v = a u + b, with (u, v) = (x, y) or (y, x).
        const double u = steep ? p.y : p.x, v = steep ? p.x : p.y;
        const double t = (u + a * (v - b)) / (1.0 + double(a) * a);
        const double fu = t, fv = a * t + b;
        p.x = float(steep ? fv : fu);
        p.y = float(steep ? fu : fv);
        set_angles(&p);
    }
}

}  // namespace

double line_lattice(const float *values, int count, int sampling, int x0, int y0, int x1, int y1,
                    float *mean_pixel_spacing)
{
    if (mean_pixel_spacing) *mean_pixel_spacing = 0.0f;
    if (!values || count < 1 || sampling < 1 || !marimage.data || image_width <= 0 || image_height <= 0)
        return 0.0;

    // Local maxima of at least 5 that are spots.
    const int s = (count + sampling - 1) / sampling;
    if (s > 4096 || s < 7) return 0.0;
    std::vector<float> v(static_cast<size_t>(s));
    for (int j = 0; j < s; j++) v[size_t(j)] = values[size_t(j) * size_t(sampling)];
    std::vector<line_peak> peaks;
    for (int k = 3; k <= s - 4; k++) {
        if (v[size_t(k)] < 5.0f) continue;
        bool top = true;
        for (int j = k - 3; j <= k + 3 && top; j++) top = v[size_t(j)] <= v[size_t(k)];
        if (!top) continue;
        line_peak p;
        p.x = float(int(x0 + k * double(x1 - x0) / (s - 1)));
        p.y = float(int(y0 + k * double(y1 - y0) / (s - 1)));
        p.index = k;
        p.strength = strength_at(int(p.x), int(p.y));
        p.value = float(pixel_at(int(p.x), int(p.y)));
        if (p.strength >= 1.0f) {
            if (peaks.size() == MAX_PEAKS) {
                fprintf(stderr, "Too Many Peaks... (%d)\n", int(MAX_PEAKS) + 1);
                break;
            }
            peaks.push_back(p);
        }
        k += 3;
    }

    // Of two neighbours closer than 5 pixels the weaker goes.
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i + 1 < peaks.size(); i++) {
            if (pixel_distance(peaks[i], peaks[i + 1]) >= 5.0) continue;
            peaks.erase(peaks.begin() + long(peaks[i].value <= peaks[i + 1].value ? i : i + 1));
            again = true;
            break;
        }
    }

    // Refined, strongest first, the faint ones left out.
    for (line_peak &p : peaks) refine(&p);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const line_peak &a, const line_peak &b) { return a.strength > b.strength; });
    if (peaks.size() > 2) {
        const float floor = peaks[0].strength / 20.0f;
        size_t keep = 0;
        while (keep < peaks.size() && peaks[keep].strength >= floor) keep++;
        peaks.resize(keep);
    }
    if (peaks.size() < 2) return 0.0;

    // Each peak's scattering angles; two peaks give their spacing at once.
    for (line_peak &p : peaks) set_angles(&p);
    if (peaks.size() == 2) {
        if (mean_pixel_spacing) *mean_pixel_spacing = float(pixel_distance(peaks[0], peaks[1]));
        return arc_distance(peaks[0], peaks[1]);
    }

    // The most common spacing of the pairs, or when none repeats the smallest
    // between the strong peaks.
    int bins[200] = {};
    for (size_t i = 0; i < peaks.size(); i++)
        for (size_t j = i + 1; j < peaks.size(); j++) {
            const double d = arc_distance(peaks[i], peaks[j]);
            if (d < 200) bins[std::clamp(int(std::nearbyint(d)), 0, 199)]++;
        }
    double g = -1;
    int best = 1;
    for (int c = 3; c <= 196; c++) {
        int n = 0;
        for (int b = c - 3; b <= c + 3; b++) n += bins[b];
        if (n > best) {
            best = n;
            g = c;
        }
    }
    if (g < 0) {
        size_t strong = 0;
        while (strong < peaks.size() && peaks[strong].strength > 2.0f) strong++;
        if (strong < 2) strong = peaks.size();
        for (size_t i = 0; i < strong; i++)
            for (size_t j = i + 1; j < strong; j++) {
                const double d = arc_distance(peaks[i], peaks[j]);
                if (g < 0 || d < g) g = d;
            }
        if (g < 0) return 0.0;
    }

    // Pairs at about that spacing.
    double tol = std::max(4.0, 0.15 * g);
    const pair_stats first = collect_pairs(&peaks, g, tol, true);
    if (first.count == 0) return 0.0;
    if (2 * first.sd < tol) tol = 2 * first.sd;

    // Along the fitted line, the pairs again.
    straighten(&peaks);
    const pair_stats second = collect_pairs(&peaks, first.mean_arc, tol, false);
    const pair_stats &result = second.count > 0 && second.mean_arc != 0.0 ? second : first;
    if (mean_pixel_spacing) *mean_pixel_spacing = float(result.mean_pixels);
    return result.mean_arc;
}
