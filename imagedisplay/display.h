// Image display pipeline: the current image scaled, smoothed and converted
// into an XImage, centred in the image drawing area, with its overlays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "imagefiles/work_ahead_hooks.h"

struct reduction_request;
struct frame_reduction;

// The image window as every display call draws into it.
extern Window image_xwindow;
extern Drawable image_drawable;  // the backing pixmap, or the window itself
extern GC image_gc;
extern int pixmap_width, pixmap_height;  // size of the drawing area (and pixmap)
extern XFontStruct *image_text_font;     // text in the image window
extern XFontStruct *value_font;          // pixel values

// Visible area around the drawing area, and the drawing area's place in it.
extern int image_window_width, image_window_height;
extern int drawing_area_x, drawing_area_y;
// The shown image: its size on screen and its top left corner in the drawing area.
extern int shown_width, shown_height;
extern int image_offset_x, image_offset_y;
extern XImage *shown_ximage;

// Gives the image drawing area the size of the backing pixmap, whatever the
// size of the visible area around it.
void resize_drawing_area(int width, int height);
// Sizes the display buffers of marimage for a width x height image; 1, or -1
// when memory runs out.
int alloc_zoom_buffers(int width, int height, int fit);
// Converts values into display pixels with the contrast bounds and colour count
// (imagedisplay/data_to_pixel.h).
void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height, int contrast_min,
                   int contrast_max, int ncolors);
// Prepares the scaled image on direct-colour visuals.
void scale_image_truecolor();
// Scales and shows the converted pixels in the window; nothing when width or
// height is 0 or the window is none.
void display_image(unsigned char *pixels, Window window, Drawable drawable, GC gc, int width, int height,
                   int depth, int pixmap_width, int pixmap_height);
// Puts the shown image again (after an expose or an overlay change); nothing
// when the window is none or no image has been converted.
void redisplay(unsigned char *pixels, Window window, Drawable drawable, GC gc, int width, int height, int depth,
               int pixmap_width, int pixmap_height);
// Converts the current image again and displays it; redraws the colour scale.
void redraw_image();
// Readout of the pointer position; a negative resolution erases it
// (imagedisplay/readout.h).
void draw_readout(int x, int y, int value, float isigma, float resolution);
// Recreates the image window's backing pixmap: 1 in use, 0 drawn without it
// (imagedisplay/glyphs.h).
int make_image_pixmap();
// Draws the colour scale into colorscale_window (nothing while that window
// does not exist); defined with the colour tables.
void draw_colorscale();

// Whether the drawing area placed at (x, y) keeps at least 10 pixels of the
// shown frame inside the visible area.
bool frame_reachable_at(int x, int y);
// Moves the drawing area for a pan, as long as it and the frame it shows stay
// reachable (10 pixels inside the visible area); false when refused.
bool pan_drawing_area(int x, int y);

// Whether the last display cleared the whole backing pixmap; a frame shown
// reduced clears only the visible part, and the rest is painted when a pan or
// a move would show it.
bool backing_pixmap_painted_whole();

// The frame reduced ahead (imagefiles/work_ahead_hooks.h): what the display would
// ask of a width x height frame at the current settings (width 0: no
// reduction ahead); the maker, on any thread; the stager, on the main thread
// inside a read, kept for the display of that read (imagedisplay/work_ahead.h);
// forgetting it (after a display, and for values changed in place); and how
// many displays used one.
reduction_request reduction_to_ask(int width, int height);
void make_reduction_apart(const int32_t *pixels, int minimum, int maximum, const reduction_request &ask,
                          frame_reduction *into);
void stage_reduction_made(const int32_t *pixels, frame_reduction *made);
void forget_reduction_ahead();
long reductions_ahead_taken();

// Bytes the XImage buffer (marimage.ximage_data) can hold.
size_t ximage_buffer_bytes();

// The scale at which a width x height image fits the visible area: nearest
// thousandth, at least 0.01.
float fitted_scale(int width, int height);
// nearest(side * scale) in single precision, halves to even, at least 1.
int shown_side(int side, float scale);
// 1 when the smoothing rule asks for smoothing at this scale.
int smoothing_threshold_holds(float scale);
// Enlarges a width x height image of pixel_bytes pixels by pixel replication to
// out_width x out_height (each output pixel copies source (floor(k / scale),
// floor(r / scale))).
void enlarge_pixels(const unsigned char *src, int width, int height, int pixel_bytes, unsigned char *dst,
                    int out_width, int out_height, float scale);
