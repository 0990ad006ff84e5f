// The Statistics window: its builder, its two callbacks and the measurements
// the pointer handlers ask of it (app/statistics_callbacks.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>
#include <vector>

#include "windows/widget_table.h"

Widget create_statistics_window(Widget parent);
std::vector<widget_row> statistics_window_rows();

// The fields the measurements fill: centre of mass in user pixels and in mm,
// and the box's average, standard deviation, minimum and maximum. (The box
// size fields cmass_box_x, cmass_box_y are in windows/widgets.h.)
extern Widget cmass_x_pixels, cmass_y_pixels, cmass_x_mm, cmass_y_mm;
extern Widget stat_avg, stat_sdev, stat_min, stat_max;

// The Control window's "Statistics..." entry: shows the window.
void show_statistics_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The window's Close button.
void statistics_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// Fills the window with the box statistics and centre of mass about image
// pixel (x, y) (-1000, -1000: the last pixel); mark 1 also prints the distance
// from the centre marked before.
void update_statistics_window(const int32_t *data, int x, int y, int mark);
// The statistics of the box about (x, y) whose size the window's fields give
// (a size below 1: the Magnify window's region): average, standard deviation,
// minimum and maximum, all 0 for an empty box. positive_only counts only values
// above 0.
void box_statistics(const int32_t *data, int x, int y, double *average, double *sdev, double *minimum,
                    double *maximum, int positive_only);
// One point of the three-point measurement, in image pixels.
void measure_three_points(double x, double y);
// Sets the Magnify window's magnification (1 to 128) and its radio toggles;
// 1 when it changed.
int set_magnification(int factor);

// The x and y passed to update_statistics_window that stand for the last pixel.
constexpr int STATISTICS_LAST_PIXEL = -1000;

// The pixel last measured (STATISTICS_LAST_PIXEL before any), and the centre of
// mass last marked, in user pixels and mm (prev_cmass_px_x is NO_MARKED_CENTRE
// before the first mark): written by update_statistics_window only. They
// persist across loads.
constexpr double NO_MARKED_CENTRE = -9999.0;
extern int stats_last_x, stats_last_y;
extern double prev_cmass_px_x, prev_cmass_px_y, prev_cmass_mm_x, prev_cmass_mm_y;
// The three-point measurement: the points collected so far (x, and y counted
// upwards) and their number (0 to 2); written by measure_three_points only.
extern double measure_points[3][2];
extern int measure_point_count;
