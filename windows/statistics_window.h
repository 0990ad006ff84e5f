// The Statistics window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_statistics_window(Widget parent);
std::vector<widget_row> statistics_window_rows();

#include <cstdint>

// The statistics box for image pixel (x, y) (-1000, -1000: the last one), with
// mark 1 also printing the distance from the centre of mass marked before.
void update_statistics_window(const int32_t *data, int x, int y, int mark);
// One point of the three-point measurement (image pixels).
void measure_three_points(double x, double y);
// The Magnify window's magnification: 1 when it changed, 0 when not.
int set_magnification(int factor);

// The Control window's "Statistics..." entry: shows the window.
void show_statistics_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
