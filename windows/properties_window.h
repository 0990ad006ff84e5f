// The Properties window. This header declares its builder and the leave
// handler that display initialisation registers on it (not built yet:
// app/properties_pending.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_properties_window(Widget parent);
std::vector<widget_row> properties_window_rows();

// Redraws the rubber band of the profile the Line window shows, and the
// profile, after a load.
void redraw_rubberband();
void p_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
