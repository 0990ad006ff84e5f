// Integer point generators for lines and circles (rubber bands, rings and the
// spot-strength circle tables) and a sine-cosine helper.
#pragma once

#include <X11/Xlib.h>  // XPoint: two signed 16-bit coordinates

// Points of the line from (x0, y0) to (x1, y1), both ends included (Bresenham).
// At most `capacity` points are stored; the return value is the full count, so
// a result above capacity tells the caller that its list was too short.
int line_points(int x0, int y0, int x1, int y1, XPoint *points, int capacity);

// Points of the circle of radius r around (cx, cy): first the top and bottom
// points, then the octant walk mirrored into the four quadrants. Radius 0 gives
// the centre alone, a negative radius no point. Stores at most `capacity`
// points and returns the full count.
int circle_points(int cx, int cy, int r, XPoint *points, int capacity);

// Sine and cosine of an angle in radians.
void sin_cos(double angle, double *sine, double *cosine);

// Crosses of the overlays and the beam-centre marker, with the rubber bands
// (not built yet: their placeholders draw nothing, app/image_pending.cpp).
// A plus sign of the given size centred on (x, y), for widths of 3 and more
// its outline.
void draw_cross_segments(Display *dpy, Drawable drawable, GC gc, int x, int y, int size, int width);
// The beam-centre cross in the image window (draw 1) or its erasure (0).
void draw_cross_points(Drawable drawable, GC gc, int x, int y, int draw);
// The beam-centre cross in the Magnify window (draw 1) or its erasure (0).
void rubber_cross(Drawable drawable, GC gc, int x, int y, int draw);

// Rubber-band shapes drawn over the image and erased without redrawing it.
// draw flag 1 draws, 0 erases; mode 5 draws a new shape and remembers it, 4
// acts on the remembered one (after a zoom or pan), 3 forgets it. The restore
// buffer is the display image as shown, display_width x display_height.
// The image window's circle band and the box that marks the Magnify window's
// region (corner at x - width / 2, y - height / 2):
void draw_circle_points(Window window, GC gc, int cx, int cy, int radius, int width, int mode, int draw,
                        unsigned char *restore, int display_width, int display_height);
void draw_box_points(Window window, GC gc, int x, int y, int width, int height, int draw, unsigned char *restore,
                     int display_width, int display_height);
// The Magnify window's circle and line bands, in Magnify-window pixels
// (nothing while it shows the table of values).
void rubber_circle(Window window, GC gc, int cx, int cy, int radius, int width, int mode, int draw);
void rubber_line(Window window, GC gc, int x0, int y0, int x1, int y1, int width, int draw, int unused1,
                 int unused2, int unused3, int mode);
