// The image window: the bulletin board and drawing area inside the main
// shell. This header declares its builder and every callback and handler that
// acts on it: the drawing area's callbacks, which the builder registers; the
// pointer, exposure and key handlers and the main shell's handler, which
// display initialisation registers; and the popup-menu poster that the Control
// and Load windows' menus use. They are defined in app/image_callbacks.cpp
// (keys: app/keyboard_callbacks.cpp).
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

// State of the image window's pointer handlers, in drawing-area pixels: the
// last press, the circle band (where it was started, its centre and radius).
// The arrow keys move the circle band. button2_dragging is set while button 2
// drags in the image or Magnify window (the wheel then does nothing).
extern int press_x, press_y;
extern int circle_press_x, circle_press_y, circle_center_x, circle_center_y, circle_radius;
extern int button2_dragging;

// Keyboard commands of the image and Magnify windows, and the main shell's
// map and unmap. typed_keys collects the digits of a pixel position typed in
// either window (app/key_bindings.h); leaving the image window empties it.
constexpr int TYPED_KEYS_SIZE = 256;
extern char typed_keys[TYPED_KEYS_SIZE];
void i_keypress_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void toplevel_map_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Posts the popup menu given as client data when its button is pressed.
void post_popup_menu(Widget w, XtPointer popup_menu, XEvent *event, Boolean *continue_dispatch);
