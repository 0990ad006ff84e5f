// Integer point generators.
#include "imagedisplay/points.h"

#include <cmath>
#include <cstdlib>

namespace {
// Appends points while they fit and counts every one.
struct point_sink {
    XPoint *points;
    int capacity;
    int count;
    void add(int x, int y)
    {
        if (points && count < capacity) {
            points[count].x = static_cast<short>(x);
            points[count].y = static_cast<short>(y);
        }
        count++;
    }
};
}  // namespace

int line_points(int x0, int y0, int x1, int y1, XPoint *points, int capacity)
{
    point_sink out{points, capacity, 0};
    const int dx = x1 - x0, dy = y1 - y0;
    const int ax = 2 * std::abs(dx), ay = 2 * std::abs(dy);
    const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    int x = x0, y = y0;
    out.add(x, y);
    if (ax > ay) {
        int e = ay - ax / 2;
        while (x != x1) {
            if (e >= 0) {
                y += sy;
                e -= ax;
            }
            x += sx;
            e += ay;
            out.add(x, y);
        }
    } else {
        int e = ax - ay / 2;
        while (y != y1) {
            if (e >= 0) {
                x += sx;
                e -= ay;
            }
            y += sy;
            e += ax;
            out.add(x, y);
        }
    }
    return out.count;
}

int circle_points(int cx, int cy, int r, XPoint *points, int capacity)
{
    point_sink out{points, capacity, 0};
    if (r < 0) return 0;
    if (r == 0) {
        out.add(cx, cy);
        return out.count;
    }
    out.add(cx, cy + r);
    out.add(cx, cy - r);
    int x = 0, y = r, d = 2 - 2 * r;
    while (y > 0) {
        if (d < 0) {
            x += 1;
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
        out.add(cx + x, cy + y);
        if (x != 0) out.add(cx - x, cy + y);
        if (y != 0) {
            out.add(cx + x, cy - y);
            if (x != 0) out.add(cx - x, cy - y);
        }
    }
    return out.count;
}

void sin_cos(double angle, double *sine, double *cosine)
{
    if (sine) *sine = std::sin(angle);
    if (cosine) *cosine = std::cos(angle);
}
