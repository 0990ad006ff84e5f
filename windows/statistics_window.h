// The Statistics window: its builder, and the measurements the pointer
// handlers ask of it (app/statistics_pending.cpp until they are built).
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>
#include <vector>

#include "windows/widget_table.h"

Widget create_statistics_window(Widget parent);
std::vector<widget_row> statistics_window_rows();

// Fills the window with the box statistics and centre of mass about image
// pixel (x, y) (-1000, -1000: the last pixel); mark 1 also prints the distance
// from the centre marked before.
void update_statistics_window(const int32_t *data, int x, int y, int mark);
// One point of the three-point measurement, in image pixels.
void measure_three_points(double x, double y);
// Sets the Magnify window's magnification (1 to 128) and its radio toggles;
// 1 when it changed.
int set_magnification(int factor);
// The Control window's "Statistics..." entry: shows the window.
void show_statistics_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
