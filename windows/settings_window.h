// The Settings window. This header declares its builder and the leave handler
// that display initialisation registers on it (not built yet:
// app/settings_pending.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_settings_window(Widget parent);
std::vector<widget_row> settings_window_rows();

void s_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// The keystroke filter of every numeric text field (not built yet: app/settings_pending.cpp).
void numeric_modifyVerifyCb(Widget w, XtPointer client_data, XtPointer call_data);
