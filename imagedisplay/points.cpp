// Integer point generators.
#include "imagedisplay/points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Appends points while they fit and counts every one.
struct point_sink {
    XPoint *points;
    int capacity;
    int count;
    void operator()(int x, int y)
    {
        // A null list stores nothing but still counts, so the same walk can measure a shape
        // without a buffer.
        if (points && count < capacity) {
            points[count].x = static_cast<short>(x);
            points[count].y = static_cast<short>(y);
        }
        count++;
    }
};

// Appends the points inside the clip rectangle to a list.
struct clipped_sink {
    const point_clip &clip;
    std::vector<XPoint> *out;
    void operator()(int x, int y) const
    {
        if (x < clip.x0 || x > clip.x1 || y < clip.y0 || y > clip.y1) return;
        out->push_back(XPoint{static_cast<short>(x), static_cast<short>(y)});
    }
};

// Bresenham from (x0, y0) to (x1, y1), both ends included.
template <typename Add> void walk_line(int x0, int y0, int x1, int y1, Add &&add)
{
    // The differences are taken in 64 bits because two int ends can lie further apart than an int
    // holds.
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t ax = 2 * std::llabs(dx), ay = 2 * std::llabs(dy);
    const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    int x = x0, y = y0;
    add(x, y);
    if (ax > ay) {
        // The error is kept doubled to stay in integers. From (0,0) to (4,2), ax is 8, ay is 4 and
        // e starts at 0, which gives (0,0), (1,1), (2,1), (3,2), (4,2).
        int64_t e = ay - ax / 2;
        while (x != x1) {
            if (e >= 0) {
                y += sy;
                e -= ax;
            }
            x += sx;
            e += ay;
            add(x, y);
        }
    } else {
        // Exact diagonals and single points also come here. When both ends are equal the loop does
        // not run and the point added above is the only one.
        int64_t e = ax - ay / 2;
        while (y != y1) {
            if (e >= 0) {
                x += sx;
                e -= ay;
            }
            y += sy;
            e += ax;
            add(x, y);
        }
    }
}

// The circle's points: top and bottom first, then the octant walk mirrored.
template <typename Add> void walk_circle(int cx, int cy, int r, Add &&add)
{
    if (r < 0) return;
    if (r == 0) {
        add(cx, cy);
        return;
    }
    add(cx, cy + r);
    add(cx, cy - r);
    // d stays equal to (x+1)^2 + (y-1)^2 - r^2, the error of the diagonal step, and each update
    // below preserves that. For radius 1 it starts at 0, so one diagonal step reaches (1,0) and
    // the circle has four points.
    int64_t x = 0, y = r, d = 2 - 2 * int64_t(r);
    while (y > 0) {
        if (d < 0) {
            x += 1;
            // The diagonal point is inside the circle here, so the choice is between it and the
            // purely horizontal step, whichever lies nearer to the circle.
            if (2 * (d + y) <= 1) {
                d += 2 * x + 1;
            } else {
                y -= 1;
                d += 2 * (x - y) + 2;
            }
        } else if (d == 0) {
            x += 1;
            y -= 1;
            d = 2 * (x - y) + 2;
        } else {
            if (2 * (d - x) <= 1) {
                x += 1;
                y -= 1;
                d += 2 * (x - y) + 2;
            } else {
                y -= 1;
                d -= 2 * y - 1;
            }
        }
        const int xi = int(x), yi = int(y);
        add(cx + xi, cy + yi);
        // On an axis two mirror images coincide; these tests keep such a point from being added
        // and counted twice.
        if (xi != 0) add(cx - xi, cy + yi);
        if (yi != 0) {
            add(cx + xi, cy - yi);
            if (xi != 0) add(cx - xi, cy - yi);
        }
    }
}

bool inside(const point_clip &c, double x, double y) { return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1; }

// Rounds halves upward, then limits the value while it is still a double, so that the conversion
// to int cannot overflow.
int clamp_round(double v, int lo, int hi) { return int(std::clamp(std::floor(v + 0.5), double(lo), double(hi))); }

}  // namespace

// Liang-Barsky.
bool clip_segment(const point_clip &c, double *x0, double *y0, double *x1, double *y1)
{
    const double dx = *x1 - *x0, dy = *y1 - *y0;
    double t0 = 0.0, t1 = 1.0;
    // Each edge gives one p and q: a negative p means the segment enters across that edge, a
    // positive p that it leaves. For x from -5 to 15 in a clip of 0 to 10, t0 becomes 0.25 and t1
    // 0.75, which cuts the segment to 0 and 10.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {*x0 - c.x0, c.x1 - *x0, *y0 - c.y0, c.y1 - *y0};
    for (int i = 0; i < 4; i++) {
        // The segment runs parallel to this edge, so it is either wholly outside or not limited by
        // it. This also avoids a division by zero.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    // Both new ends are measured from the old start, which is overwritten first and so must be
    // saved. A miss returns earlier and leaves the caller's ends unchanged.
    const double ox = *x0, oy = *y0;
    *x0 = ox + t0 * dx;
    *y0 = oy + t0 * dy;
    *x1 = ox + t1 * dx;
    *y1 = oy + t1 * dy;
    return true;
}

int line_points(int x0, int y0, int x1, int y1, XPoint *points, int capacity)
{
    point_sink out{points, capacity, 0};
    walk_line(x0, y0, x1, y1, out);
    return out.count;
}

int circle_points(int cx, int cy, int r, XPoint *points, int capacity)
{
    point_sink out{points, capacity, 0};
    walk_circle(cx, cy, r, out);
    return out.count;
}

void append_line_points(int x0, int y0, int x1, int y1, const point_clip &clip, std::vector<XPoint> *out)
{
    if (!out || clip.x1 < clip.x0 || clip.y1 < clip.y0) return;
    // A line with both ends inside keeps its exact ends; only a cut line is rounded to new ones.
    if (!inside(clip, x0, y0) || !inside(clip, x1, y1)) {
        double a = x0, b = y0, c = x1, d = y1;
        if (!clip_segment(clip, &a, &b, &c, &d)) return;
        x0 = clamp_round(a, clip.x0, clip.x1);
        y0 = clamp_round(b, clip.y0, clip.y1);
        x1 = clamp_round(c, clip.x0, clip.x1);
        y1 = clamp_round(d, clip.y0, clip.y1);
    }
    walk_line(x0, y0, x1, y1, clipped_sink{clip, out});
}

void append_circle_points(int cx, int cy, int r, const point_clip &clip, std::vector<XPoint> *out)
{
    if (!out || r < 0 || clip.x1 < clip.x0 || clip.y1 < clip.y0) return;
    // Beyond this radius the walk would take too long to be worth drawing;
    // such a circle comes only from a band rescaled far beyond the window.
    constexpr int max_radius = 1 << 24;
    if (r > max_radius) return;
    const int64_t X = cx, Y = cy, R = r;
    if (X + R < clip.x0 || X - R > clip.x1 || Y + R < clip.y0 || Y - R > clip.y1) return;
    // A rectangle wholly inside the circle meets none of its points.
    auto within = [&](int64_t px, int64_t py) {
        // The radius is reduced by one because the rounded points of the circle can lie slightly
        // inside the true radius.
        return (px - X) * (px - X) + (py - Y) * (py - Y) < (R - 1) * (R - 1);
    };
    // A disc is convex, so four corners inside it put the whole rectangle inside. Radius 0 must be
    // kept out of this test: (R - 1) squared would be 1, and a rectangle of just the centre point
    // would lose it.
    if (R > 1 && within(clip.x0, clip.y0) && within(clip.x1, clip.y0) && within(clip.x0, clip.y1) &&
        within(clip.x1, clip.y1))
        return;
    walk_circle(cx, cy, r, clipped_sink{clip, out});
}

void sin_cos(double angle, double *sine, double *cosine)
{
    if (sine) *sine = std::sin(angle);
    if (cosine) *cosine = std::cos(angle);
}
