// Image display pipeline entry points used by the loader.
#pragma once

#include <cstdint>
#include <X11/Xlib.h>

// The image window as every display call draws into it.
extern Window image_xwindow;
extern Drawable image_drawable;  // the backing pixmap, or the window itself
extern GC image_gc;
extern int pixmap_width, pixmap_height;

// Sizes the display buffers of marimage for a width x height image; 1, or -1
// when memory runs out.
int alloc_zoom_buffers(int width, int height, int fit);
// Converts values into display pixels with the contrast bounds and colour count.
void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height,
                   int contrast_min, int contrast_max, int ncolors);
// Prepares the scaled image on direct-colour visuals.
void scale_image_truecolor();
// Scales and shows the converted pixels in the window; nothing when width or
// height is 0 or the window is none.
void display_image(unsigned char *pixels, Window window, Drawable drawable, GC gc, int width,
                   int height, int depth, int pixmap_width, int pixmap_height);
// Readout of the pointer position; a negative resolution erases it.
void draw_readout(int x, int y, int value, float isigma, float resolution);
// Recreates the image window's backing pixmap: 1 in use, 0 drawn without it.
int make_image_pixmap();
// Draws the colour scale.
void draw_colorscale();
// Puts the shown image again (after an expose or an overlay change); nothing
// when the window is none or no image has been converted.
void redisplay(unsigned char *pixels, Window window, Drawable drawable, GC gc, int width,
               int height, int depth, int pixmap_width, int pixmap_height);
