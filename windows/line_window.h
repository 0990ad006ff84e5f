// The Line window: a dialog holding one drawing area, where the histogram and
// the profiles are plotted. This header declares its builder, the drawing
// area's exposure callback (app/line_callbacks.cpp) and the pointer, key and
// resize handlers that display initialisation registers.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_line_window(Widget parent);
std::vector<widget_row> line_window_rows();

void line_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
// The last profile of the kind rb_mode names, recomputed with the present
// width, sampling, interpolation and style (PLOT_RECOMPUTE) or redrawn as
// computed (PLOT_REDRAW); "Bad rb_mode" for any other kind.
void plot_last_profile(int how);

void lineWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_keypress_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
