// Rubber bands and markers drawn over the image and Magnify windows without
// redrawing the image: the line and circle bands of the profiles, the
// beam-centre cross and the box of the magnified region.
//
// With the backing pixmap (and always in the Magnify window) a shape is drawn
// with the GC's own dashes and erased by drawing it again with the pixmap as
// the tile. Without it, the shape is a list of points drawn in dashes of two
// colours and erased by putting back the shown image's pixel under each point.
//
// draw is 1 to draw, 0 to erase; mode is a band_mode (common/modes.h). Window
// coordinates are pixels of the drawing area; the restore buffer is the shown
// image's pixels (band_restore_buffer) of buffer_width x buffer_height.
#pragma once

#include <X11/Xlib.h>

// Drawing helpers, in the GC's foreground and line style.
// A line, or for widths of 3 and more the outline of the rectangle that wide around it.
void draw_thick_line(Display *dpy, Drawable d, GC gc, int x0, int y0, int x1, int y1, int width);
// A circle, or for widths of 3 and more its inner and outer edge.
void draw_thick_circle(Display *dpy, Drawable d, GC gc, int cx, int cy, int r, int width);
// A plus sign of the given size, or for widths of 3 and more its outline.
void draw_cross_segments(Display *dpy, Drawable d, GC gc, int x, int y, int size, int width);
// The points in runs of `dash` of colour_a (first) and colour_b; the GC's
// foreground ends as foreground_pixel.
void draw_dashed_points(Display *dpy, Drawable d, GC gc, const XPoint *points, int n, unsigned long colour_b,
                        unsigned long colour_a, int dash);
// Perimeter order of circle points around the centre set last by
// set_circle_order_centre (a comparator for sort_elements): along the lower
// half from right to left, then along the upper half from left to right.
void set_circle_order_centre(int cx, int cy);
int compare_circle_order(const void *p, const void *q);

// The image shown in the image window as the bands restore it: its pixels and size.
const unsigned char *band_restore_buffer(int *width, int *height);

// Image-window shapes. The line and the circle remember the scale and image
// offsets they were drawn at, so that BAND_REMEMBERED follows a zoom or a pan.
void draw_line_points(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw,
                      const unsigned char *buffer, int buffer_width, int buffer_height, int mode);
void draw_circle_points(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw,
                        const unsigned char *buffer, int buffer_width, int buffer_height);
// A width x height rectangle centred on (x, y), in red.
void draw_box_points(Drawable d, GC gc, int x, int y, int width, int height, int draw, const unsigned char *buffer,
                     int buffer_width, int buffer_height);
// The beam-centre cross on the pixel whose first window pixel is (x, y), in
// red, centred among the window pixels that show that pixel; drawn into d
// (with the pixmap, the window then shows the changed arms).
void draw_cross_points(Drawable d, GC gc, int x, int y, int draw);

// Magnify-window shapes, remembered in image coordinates so that
// BAND_REMEMBERED follows a change of magnification or region. Nothing is drawn
// while the window shows its table of values, except the cross. The buffer
// arguments of rubber_line are not used (the Magnify window always has its pixmap).
void rubber_line(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw,
                 const unsigned char *buffer, int buffer_width, int buffer_height, int mode);
// Drawn width x magnification wide (1 stays 1).
void rubber_circle(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw);
// Arms of 25 cells, one cell wide, in red.
void rubber_cross(Drawable d, GC gc, int x, int y, int draw);
