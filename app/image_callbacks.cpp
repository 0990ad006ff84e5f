// Image-window pointer handling. Until this window's handling lands every handler does nothing.
#include "app/callbacks.h"

void imageWindow_resizeCallback(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_leave_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
