// The Statistics window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_statistics_window(Widget parent);
std::vector<widget_row> statistics_window_rows();

// The Control window's "Statistics..." entry: shows the window.
void show_statistics_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
