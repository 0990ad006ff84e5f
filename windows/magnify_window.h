// The Magnify window: a dialog holding one drawing area, where a region of the
// image is shown enlarged. This header declares its builder, the drawing
// area's exposure callback and exposure handler, and the pointer and resize
// handlers that display initialisation registers, with their state
// (app/magnify_callbacks.cpp). Its keys are the image window's
// (windows/image_window.h).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_magnify_window(Widget parent);
std::vector<widget_row> magnify_window_rows();

void magnify_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void m_expose_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// State of the pointer handlers, in Magnify-window pixels: a press outside
// the 3-D view waits for its release; the circle band (where it was started,
// its centre and radius) and the line band; the button-2 press (the last
// button-2 position in the 3-D view) and the last button-3 y of the 3-D view;
// the window size magnify_buffer was last made for.
extern int mag_button_down;
extern int mag_circle_press_x, mag_circle_press_y, mag_circle_center_x, mag_circle_center_y, mag_circle_radius;
extern int mag_line_start_x, mag_line_start_y, mag_line_end_x, mag_line_end_y;
extern int mag_drag_x, mag_drag_y, mag_drag3_y;
extern int magnify_buffer_width, magnify_buffer_height;

// A new pixmap of the window's size as the window's background and the tile
// of magnify_gc; the drawing area takes that size (display init, resize).
void make_magnify_pixmap();

void magnifyWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_enter_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
