// Resolution rings with their labels, and the beam-centre marker (which also
// keeps the beam-centre file up to date).
#pragma once

#include <X11/Xlib.h>

// Font of the ring labels (-rfont); none when not given.
extern XFontStruct *ring_font;

// Draws every resolution ring of the current image into image_drawable: circles
// on a flat detector, ellipses or sampled curves on a swung one. In anchored
// ring mode the first ring passes through (ring_anchor_x, ring_anchor_y).
void draw_rings();
// The flat-detector rings (two-theta 0).
void draw_flat_rings();

// The ellipse of the ring of resolution d (Angstrom) on the swung detector:
// its centre as an offset (*px, *py) from the beam centre and its x extent
// (*x1, *x2) and y extent (*y1, *y2), image pixels; all 0 for d <= 0.
void ring_ellipse(double d, double *px, double *py, double *x1, double *x2, double *y1, double *y2);
// 1 when the ring of resolution d is an ellipse (its two-theta plus the
// detector's swing below 88 degrees), else 0.
int ring_is_closed(double d);
// Where the ray at angle degrees (0 along +x, 90 up the screen) reaches
// resolution d: stepping a pixel at a time from the beam centre, or by
// bisection from the image point (ox, oy). Image position in *x, *y.
void ring_point_walk(double angle, double d, double *x, double *y);
void ring_point(double angle, double d, double ox, double oy, double *x, double *y);
// The angle (degrees) an X arc of that width and height needs to reach the
// point seen at angle degrees from the ellipse's centre.
double ellipse_arc_angle(double angle, double width, double height);
// One ring's ellipse with its arc box in window pixels (angles in degrees):
// one arc when the box lies over the image, else arcs over the image only.
void draw_clipped_ellipse(int x, int y, int width, int height, double angle1, double angle2, double d);
// One ring as polylines over the image (open rings, cylindrical detectors).
void draw_ring_polyline(double d);
// Drops the interior points that lie on a straight line with both their
// neighbours; *count becomes the number kept.
void simplify_polyline(XPoint *points, int *count);

// The dash length of the thick ring lines: as long as ten line widths on
// screen, at least 5, and within the one byte X gives a dash.
int ring_dash_length(int line_width, double scale);
