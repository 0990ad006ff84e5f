// X display, visual and colour state shared by the display, the windows and the
// application. Owned by the image display; set once at start-up unless noted.
#pragma once

#include <cstdint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Intrinsic.h>

extern Display *display;
extern Visual *visual;
extern Visual *default_visual;
extern XVisualInfo visual_info;
extern int visual_class;     // requested then chosen class; -1 when none requested
extern long visual_id;       // requested visual id; 0 when none
extern int depth, default_depth;
extern Colormap colormap;
extern int private_colormap;
extern int bytes_per_pixel;
extern int direct_pixels;    // no writable colour cells
extern unsigned long red_mask, green_mask, blue_mask;
extern int red_shift, green_shift, blue_shift;
extern int swap_pixel_bytes; // pixels written byte-reversed for the server

// Colour levels.
constexpr int MAX_COLORS = 1024;
extern XColor colors[MAX_COLORS + 1];  // + the overload colour of the batch conversion
extern unsigned long pixels[MAX_COLORS];
extern int ncolors;
extern int color_scheme;     // 0 heat, 1 gray, 2 rainbow
extern int invert_colors;
extern double ramp_alpha, ramp_power;
extern double ramp_red[MAX_COLORS], ramp_green[MAX_COLORS], ramp_blue[MAX_COLORS];
extern unsigned long overload_pixel, underload_pixel;
extern int contrast_min, contrast_max;  // -9999: automatic
constexpr int CONTRAST_AUTO = -9999;

// Value histogram: value v falls into bin (v + hist_offset) * hist_factor.
constexpr int HIST_BINS = 65537;
extern double hist_offset, hist_factor;
// The whole image's histogram and the mapping it was made with: filled by the
// automatic contrast, or by a 16-bit reader that counts while it widens.
extern int32_t image_histogram[HIST_BINS];
extern double saved_hist_offset, saved_hist_factor;
