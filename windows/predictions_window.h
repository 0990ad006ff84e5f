// The Predictions window: the peak search with its three numbers and three
// switches, the choice of what a click on a spot does, the spot's indices and
// position, and the switch that shows the spot overlay. This header declares
// its builder, the handles of its spot fields and its callbacks
// (app/predictions_callbacks.cpp), the peak-file writer and the spot picking
// that the image and Magnify windows' clicks call (app/spot_picking.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_predictions_window(Widget parent);
std::vector<widget_row> predictions_window_rows();

// The spot-information fields (the search fields and switches and the show
// switch: windows/widgets.h).
extern Widget h_textField, k_textField, l_textField, hkl_x_textField, hkl_y_textField;

// Callbacks (client data 0; several widgets told apart by their userData).
// show_predictions_armCb is also called with no widget by the keyboard and
// the remote control: it reads the show switch as it is and draws or hides
// the overlay; the caller then flips the switch.
void show_predictions_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void spotaction_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void spot_units_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void max_spots_arrow_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void min_isigma_arrow_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void min_spacing_arrow_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void find_peaks_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void predictions_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void pred_field_noop_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void hkl_x_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void hkl_y_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The peak search with the window's values; its result becomes the spot list.
// 1 when the search wrote its peak files and they were read back, else 0.
int run_peak_search();
// Writes the spot list to "peaks.file" (and "peaks.vsk" with -peaks_vsk) in
// the current directory, skipping removed spots.
void write_peaks_file();

// The arrow steps of the three search fields: the new value from the field's
// value n (v) and the value stored before p; up for userData 0, down for 1.
int max_spots_step(int n, int p, int direction);
double min_isigma_step(double v, int p, int direction);
int min_spacing_step(int n, int direction);

// Spot picking: what a click on image pixel (x, y) does to the spot list by
// spot_action (identify, remove or add the spot there). The index of the spot
// acted on, or -1 when nothing was done.
int find_reflection(int x, int y);
