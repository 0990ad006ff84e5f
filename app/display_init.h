// Display initialisation: the widgets' states from the options, the sizes of
// the drawing windows, cursors, colour cells and table, GCs, the Magnify
// pixmap and buffer, overlay fonts and label glyphs, and the event handlers.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

// Sizes and windows read from the server and the widgets.
extern int max_request_size;
extern int screen_number;
extern int colorscale_width, colorscale_height;
// mag_box_width, mag_box_height: imagedisplay/magnify.h; the Magnify window's
// surface (magnify_xwindow, magnify_gc, magnify_pixmap, magnify_drawable,
// magnify_buffer), line_xwindow, line_window_width, line_window_height,
// vscale_press_y, colorscale_window: common/display_state.h.

// Overlay fonts (entries of the font table, or the -ifont/-rfont fonts):
// line_font: common/display_state.h; ring_font: imagedisplay/rings.h; the
// Magnify window's value fonts: imagedisplay/magnify.h.

// The contrast exponent follows the slider; identity after every colour-table rebuild.
extern double stretch_map[1024];

void init_display();
GC make_gc(Display *dpy, Drawable d);
GC make_line_gc(Display *dpy, Drawable d);

// The box side for a window side at a magnification: ceil(side / mag), made odd.
int magnify_box_side(int side, int magnification);
