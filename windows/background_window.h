// The Background window: what to do with a background (display it, subtract
// or divide by a percentage of it), where it comes from (a file, or calculated
// from the image) and to which image it applies. This header declares its
// builder and its callbacks (app/background_callbacks.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>
#include <vector>

#include "windows/widget_table.h"

Widget create_background_window(Widget parent);
std::vector<widget_row> background_window_rows();

// Handles the callbacks read and grey (bgfile_label, bgfile_bulletinBoard,
// bgdir_textField and bgfract_textField, which display initialisation sets,
// are in windows/widgets.h).
extern Widget bgfile_textField, bgmode_label, bgmode_bulletinBoard, toggle_bg_Local, sub_label, sub_bulletinBoard;
extern Widget toggle_div_spots, toggle_show_spots, toggle_bg_File, toggle_bg_Auto;

// The Control window's "Background..." entry: fills the directory and file
// fields from the Load window and the image, and shows the window.
void show_background_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void background_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The choices' arm callbacks: keep the areas' sensitivity in step.
void show_background_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void subtract_background_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void divide_background_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void background_calculate_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void background_file_armCb(Widget w, XtPointer client_data, XtPointer call_data);
// "Original" (userData 0) and "Displayed" (userData 1): the background operation.
void apply_background_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The pressed apply button's userData: which image the operation starts from.
enum background_input : int {
    BACKGROUND_FROM_ORIGINAL = 0,   // the values as loaded
    BACKGROUND_FROM_DISPLAYED = 1,  // the values shown now
};

// A calculated background: local_background or radial_background.
using background_estimator = int (*)(const int32_t *src, int width, int height, int32_t *dst, double fraction,
                                     int mode);
// The calculations the window offers, by its "Local" toggle: [1] local (moving
// average), [0] radial (symmetry about the beam centre).
extern background_estimator background_estimators[2];
