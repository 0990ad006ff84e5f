// The Settings window: the geometry of the current image (distance, pixel
// size, wavelength, two-theta and its direction, the beam centre with its
// arrows), the Fix toggles that keep a value over further loads, and the
// display switches Small Spots, Weak Data and Fix Contrast (whose callback
// belongs to the Control window's contrast handling). This header
// declares its builder, its callbacks and its leave handler
// (app/settings_callbacks.cpp), and the keystroke filter that every numeric
// text field of the interface registers.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_settings_window(Widget parent);
std::vector<widget_row> settings_window_rows();

// The keystroke filter of every numeric text field (modifyVerifyCallback):
// digits always, a sign only at the start, one ".", an "e" while there is no
// "E"; a paste or a deletion passes unfiltered.
void numeric_modifyVerifyCb(Widget w, XtPointer client_data, XtPointer call_data);
// The filter's rule: whether inserting `length` bytes of `text` at position
// `start` of a field that holds `current` may go ahead.
bool numeric_keystroke_allowed(const char *current, long start, const char *text, int length);

// Enter in the value fields.
void distance_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void pixelsize_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void wavelength_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void twotheta_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void beam_x_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void beam_y_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The beam centre's units (userData 0 mm, 1 pixels) and its arrows (arm and
// disarm: one step, then the repeat after 250 ms and every 50 ms).
void beam_center_units_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void beam_x_arrow_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void beam_y_arrow_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void beam_x_arrow_repeat(XtPointer step, XtIntervalId *id);
void beam_y_arrow_repeat(XtPointer step, XtIntervalId *id);
// One step of the centre by `step` image pixels along x or y.
void step_beam_x(int step);
void step_beam_y(int step);

// The Fix toggles, the two-theta direction and the display switches.
void fix_distance_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void fix_pixelsize_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void fix_wavelength_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void fix_beam_center_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void fix_twotheta_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void twotheta_direction_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void small_spots_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void weak_data_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void settings_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The pointer leaves the window: every field is taken over.
void s_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
