// The Control window. This header declares its builder, its callbacks
// (app/control_callbacks.cpp) and the colour scale's pointer handlers that
// display initialisation registers (app/colorscale_callbacks.cpp); until they
// are built they live in app/control_pending.cpp and
// app/colorscale_pending.cpp.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_control_window(Widget parent);
std::vector<widget_row> control_window_rows();

// Ends the program with status 1 (the Exit entry and the window manager's close).
void exit_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The colour exponent follows the contrast slider.
void contrast_dragCb(Widget w, XtPointer client_data, XtPointer call_data);
// "Fix Contrast" of the Settings window: the contrast stays over further loads.
void fix_contrast_armCb(Widget w, XtPointer client_data, XtPointer call_data);

// The colour scale's pointer handlers, registered by display initialisation.
void c_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
