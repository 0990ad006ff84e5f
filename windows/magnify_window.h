// The Magnify window: a dialog holding one drawing area, where a region of the
// image is shown enlarged. This header declares its builder, the drawing
// area's exposure callback and exposure handler (app/magnify_callbacks.cpp)
// and the pointer and resize handlers that display initialisation registers
// (not built yet: app/magnify_pending.cpp). Its keys are the image window's
// (windows/image_window.h).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_magnify_window(Widget parent);
std::vector<widget_row> magnify_window_rows();

void magnify_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void m_expose_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

void magnifyWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_enter_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
