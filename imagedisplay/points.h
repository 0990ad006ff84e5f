// Integer point generators for lines and circles (rubber bands, rings and the
// spot-strength circle tables) and a sine-cosine helper.
#pragma once

#include <X11/Xlib.h>  // XPoint: two signed 16-bit coordinates

#include <vector>

// Points of the line from (x0, y0) to (x1, y1), both ends included (Bresenham).
// At most `capacity` points are stored; the return value is the full count, so
// a result above capacity tells the caller that its list was too short.
int line_points(int x0, int y0, int x1, int y1, XPoint *points, int capacity);

// Points of the circle of radius r around (cx, cy): first the top and bottom
// points, then the octant walk mirrored into the four quadrants. Radius 0 gives
// the centre alone, a negative radius no point. Stores at most `capacity`
// points and returns the full count.
int circle_points(int cx, int cy, int r, XPoint *points, int capacity);

// The rectangle (corners included) that points appended to a list must lie
// in: X points are 16-bit, so everything is clipped to it before it is stored.
struct point_clip {
    int x0, y0, x1, y1;
};

// Appends the points of the line that lie in the clip rectangle, growing the
// list as needed. A line reaching outside is first cut to the rectangle, so
// that its cost follows the visible part.
void append_line_points(int x0, int y0, int x1, int y1, const point_clip &clip, std::vector<XPoint> *out);

// Appends the points of the circle (in circle_points' order) that lie in the
// clip rectangle. Nothing for a circle that misses the rectangle.
void append_circle_points(int cx, int cy, int r, const point_clip &clip, std::vector<XPoint> *out);

// Cuts the segment from (x0, y0) to (x1, y1) to the clip rectangle in place;
// false when it misses the rectangle.
bool clip_segment(const point_clip &clip, double *x0, double *y0, double *x1, double *y1);

// Sine and cosine of an angle in radians.
void sin_cos(double angle, double *sine, double *cosine);
