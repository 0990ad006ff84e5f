// The builders of the thirteen windows, in the order start-up calls them, and
// the callbacks and handlers that belong to the image, Line and Magnify windows.
#pragma once

#include <X11/Intrinsic.h>

Widget create_help_window(Widget parent);
Widget create_settings_window(Widget parent);
Widget create_properties_window(Widget parent);
Widget create_line_window(Widget parent);
Widget create_control_window(Widget parent);
Widget create_magnify_window(Widget parent);
Widget create_load_window(Widget parent);
Widget create_background_window(Widget parent);
Widget create_save_window(Widget parent);
Widget create_info_window(Widget parent);
Widget create_predictions_window(Widget parent);
Widget create_statistics_window(Widget parent);
Widget create_image_window(Widget parent);

// Image window.
void image_dA_createCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_destroyCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_resizeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void image_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void i_expose_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
// Posts the popup menu given as client data when its button is pressed.
void post_popup_menu(Widget w, XtPointer popup_menu, XEvent *event, Boolean *continue_dispatch);

// Line and Magnify windows.
void line_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void magnify_dA_exposeCallback(Widget w, XtPointer client_data, XtPointer call_data);
void m_expose_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
