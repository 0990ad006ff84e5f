// The Predictions window: its builder, the toggle callback the keys call and
// spot picking (app/predictions_pending.cpp until they are built).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_predictions_window(Widget parent);
std::vector<widget_row> predictions_window_rows();

// "Show Predictions": shows or hides the spot overlay by the toggle's state.
void show_predictions_armCb(Widget w, XtPointer client_data, XtPointer call_data);
// A click at image pixel (x, y) identifies, removes or adds a spot; the index
// of the spot, or -1 when nothing was done.
int find_reflection(int x, int y);
