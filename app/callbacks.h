// Event handlers of the windows, registered by display initialisation.
// Handlers of windows not yet wired do nothing until their own code lands.
#pragma once

#include <X11/Intrinsic.h>

// Image-window pointer handling (app/image_callbacks.cpp).
void imageWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void i_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Keyboard commands and the main window's map and unmap (app/keyboard_callbacks.cpp).
void i_keypress_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void toplevel_map_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Magnify-window pointer handling (app/magnify_callbacks.cpp).
void magnifyWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_enter_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void m_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Line-window pointer and keys (app/line_callbacks.cpp).
void lineWindow_resizeCallback(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_keypress_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void l_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Colour-scale handlers (app/colorscale_callbacks.cpp).
void c_button1_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button2_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button3_motion_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_press_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);
void c_button_release_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Settings-window callbacks (app/settings_callbacks.cpp).
void s_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Properties-window callbacks (app/properties_callbacks.cpp).
void p_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// Control window (app/control_callbacks.cpp).
// Ends the program with status 1 (the Exit entry and the window manager's close).
void exit_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The colour exponent follows the contrast slider.
void contrast_dragCb(Widget w, XtPointer client_data, XtPointer call_data);

// Load window (app/load_callbacks.cpp, app/file_listing.cpp).
void hide_slab_widgets();
void show_slab_widgets();
// The Load window's directory, pattern and listing at start-up.
void init_file_window();

// Remote control (app/socket_server.cpp): listens on the port; the image
// window gives the application context.
void init_display_socket(int port, Widget w);
// Image stepping and movie (app/load_callbacks.cpp): a movie runs forward or back.
extern int movie_forward_running, movie_reverse_running;
