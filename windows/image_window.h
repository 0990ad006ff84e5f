// The image window: the bulletin board and drawing area inside the main
// shell. This header declares its builder and every callback and handler that
// acts on it: the drawing area's callbacks, which the builder registers; the
// pointer, exposure and key handlers and the main shell's handler, which
// display initialisation registers; and the popup-menu poster that the Control
// and Load windows' menus use. They are defined in app/image_callbacks.cpp
// (keys: app/keyboard_callbacks.cpp), those not built yet in
// app/image_pending.cpp and app/keyboard_pending.cpp.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_image_window(Widget parent);
std::vector<widget_row> image_window_rows();

// Drawing-area callbacks.
void image_dA_createCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_destroyCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_resizeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);

// Event handlers.
void imageWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_expose_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Keyboard commands of the image and Magnify windows, and the main shell's
// map and unmap.
void i_keypress_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void toplevel_map_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// The rubber bands of the image window (draw_line_points, draw_circle_points)
// and of the Magnify window (rubber_line, rubber_circle): draw 1 draws, 0
// erases; mode 5 draws a new band and remembers it, 4 acts on the remembered
// one, 3 forgets it. The buffer is the display image that an erase without
// the backing pixmap restores from. Until built: app/image_pending.cpp.
void draw_line_points(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw,
                      unsigned char *buffer, int buffer_width, int buffer_height, int mode);
void draw_circle_points(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw,
                        unsigned char *buffer, int buffer_width, int buffer_height);
void rubber_line(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw, int unused1,
                 int unused2, int unused3, int mode);
void rubber_circle(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw);

// Posts the popup menu given as client data when its button is pressed.
void post_popup_menu(Widget w, XtPointer popup_menu, XEvent *event, Boolean *continue_dispatch);
