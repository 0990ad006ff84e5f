// The Background window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_background_window(Widget parent);
std::vector<widget_row> background_window_rows();

// The Control window's "Background..." entry: fills the directory and file
// fields from the Load window and the image, and shows the window.
void show_background_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
