// X display, visual and colour state shared by the display, the windows and the
// application, and the drawing surfaces the display and the plots draw on.
// Owned by the image display; set once at start-up (app/startup.cpp, the
// display initialisation) unless noted. Start-up values of the option-set
// entries: common/startup_values.h.
#pragma once

#include <cstdint>

#include "common/histogram.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The toolkit's widget handle, as <X11/Intrinsic.h> declares it: the drawing
// surfaces below are widgets, but nothing here uses the toolkit.
typedef struct _WidgetRec *Widget;

#include "common/modes.h"

extern Display *display;
extern Visual *visual;
extern Visual *default_visual;
extern XVisualInfo visual_info;
extern int visual_class;  // -visual, then the visual choice: requested then chosen class; -1 when none requested
extern long visual_id;    // -visual: requested visual id; 0 when none
extern int depth, default_depth;
extern Colormap colormap;
extern int private_colormap;  // -colormap
extern int bytes_per_pixel;
extern int direct_pixels;  // no writable colour cells
extern unsigned long red_mask, green_mask, blue_mask;
extern int red_shift, green_shift, blue_shift;
extern int swap_pixel_bytes;  // pixels written byte-reversed for the server

// Colour levels.
constexpr int MAX_COLORS = 1024;
extern XColor colors[MAX_COLORS + 1];  // + the overload colour of the batch conversion
extern unsigned long pixels[MAX_COLORS];
extern int ncolors;                    // -ncolors; the colour set-up and the Control window's menu
extern int color_scheme;               // colour_scheme: -colors; the Control window's menu
extern int invert_colors;              // -invert_colors; the Control window's toggle
extern double ramp_alpha, ramp_power;  // the contrast slider
extern double ramp_red[MAX_COLORS], ramp_green[MAX_COLORS], ramp_blue[MAX_COLORS];
extern unsigned long overload_pixel, underload_pixel;
extern int contrast_min, contrast_max;  // -contrast, the automatic contrast, the Control window; CONTRAST_AUTO
                                        // (common/modes.h): automatic

// The value histogram and its mapping: common/histogram.h.

// Drawing surfaces: the image drawing area (inside the image window, as large
// as the backing pixmap), made by the image window's builder; the windows the
// Line window's plots and the colour scale draw into, with the Line window's
// GC and font, set by the display initialisation.
extern Widget image_drawingArea;
extern Window line_xwindow, colorscale_window;
extern GC line_gc;
extern XFontStruct *line_font;
// The Line window's drawing size: the display initialisation and the Line
// window's resize handler.
extern int line_window_width, line_window_height;
// A vertical-scale drag in the Line window: the y of the button-2 press
// (NO_VSCALE_DRAG when none is in progress) and the pointer's present y; the
// Line window's pointer handlers write them, the plots derive their zoom.
extern int vscale_press_y, vscale_drag_y;
// The Magnify window's surface, made by the display initialisation and
// replaced by its resize handler: the drawing area's X window and GC, the
// pixmap that is the window's background (the zoomed views, the table and the
// wire mesh are drawn into magnify_drawable, the pixmap, and shown by clearing
// the window), and the window-sized buffer of zoomed pixels (bytes_per_pixel
// each; null while it could not be had).
extern Window magnify_xwindow;
extern GC magnify_gc;
extern Pixmap magnify_pixmap;
extern Drawable magnify_drawable;
extern unsigned char *magnify_buffer;
