// The Control window: the menu bar that opens every other window, the zoom,
// the colour table and its inversion, the colour scale with its popup menu,
// the contrast slider and fields, the Magnify window's mode and factor, the
// message area and the "Working..." field. This header declares its builder,
// its callbacks (app/control_callbacks.cpp) and the colour scale's pointer
// handlers that display initialisation registers (app/colorscale_callbacks.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_control_window(Widget parent);
std::vector<widget_row> control_window_rows();
std::vector<widget_link> control_window_links();

// The userData of the Control window's toggles and popup entries, which tell
// the members of a family apart in their shared callback.
enum zoom_choice : long {
    ZOOM_FULL = 0,     // "100%"
    ZOOM_HALF = 1,     // "50%"
    ZOOM_QUARTER = 2,  // "25%"
    ZOOM_FIT = 3,      // "Auto": fitted to the window
};
enum magnify_mode_choice : long {
    MAGNIFY_CHOICE_VALUES = 0,  // "Values"
    MAGNIFY_CHOICE_PIXELS = 1,  // "Pixels"
    MAGNIFY_CHOICE_3D = 2,      // "3-D"
};
enum fix_contrast_choice : long {
    FIX_CONTRAST_FROM_SETTINGS = 0,  // the Settings window's "Fix Contrast" toggle (no userData)
    FIX_CONTRAST_ON = 1,             // popup "Fix Contrast "
    FIX_CONTRAST_AUTO = 2,           // popup "Auto "
};
// The magnification toggles' userData 0..7 stand for these factors.
constexpr int MAGNIFICATION_OF_CHOICE[8] = {4, 8, 16, 32, 64, 1, 2, 128};

// The last colour exponent the slider applied; -1 before the first.
// Written only by contrast_dragCb.
extern double prev_color_alpha;

// Zoom, Magnify window's mode and factor.
void image_zoom_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void magnify_mode_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void magnification_armCb(Widget w, XtPointer client_data, XtPointer call_data);
// The colour exponent follows the contrast slider; called with no widget (at
// start-up, after the slider was set) it only rebuilds the colour table.
void contrast_dragCb(Widget w, XtPointer client_data, XtPointer call_data);
void contrast_valueChangedCb(Widget w, XtPointer client_data, XtPointer call_data);
// The contrast window from the two fields.
void cmin_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void cmax_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Keeps the contrast window across loads, or lets each load choose it.
void fix_contrast_armCb(Widget w, XtPointer client_data, XtPointer call_data);
// Colour scheme, its inversion and the colour scale's exposure.
void colormap_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void invert_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void invert_disarmCb(Widget w, XtPointer client_data, XtPointer call_data);
void color_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
// Menu entries.
void show_load_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_save_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Ends the program with status 1 (the Exit entry and the window manager's close).
void exit_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void histogram_image_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The last bin the "Image" entry plots: twice the bin of the contrast maximum
// in the image histogram's own mapping, within 0..65536.
int image_histogram_plot_end();
void histogram_magnify_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_predictions_window_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_settings_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_properties_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The shell that holds w (w itself when it is one), or null.
Widget find_shell(Widget w);

// On direct-colour visuals a colour change needs the image converted again.
// The slider and the colour-scale drags ask for it once per event; the
// conversion runs once the pending events are handled, so a burst of motion
// costs one conversion. Without a widget (no event loop) it runs at once.
void request_colour_redraw(Widget w);
// Runs an asked-for conversion now (nothing when none is pending).
void run_pending_colour_redraw();

// The colour scale's pointer handlers, registered by display initialisation.
void c_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// The colour stretch of the scale: the map the last button-2 motion computed
// and the scale row where the drag (or wheel step) began.
extern double stretch_work[1024];
extern int stretch_start_y;
// Stretches the colour table so that the level under the press row shows at
// row y (the body of a button-2 motion and of a wheel step).
void stretch_colours_to_row(Widget w, int y);
