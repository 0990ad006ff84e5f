// The colour scale's pointer handlers, until the contrast drags on the scale
// are built: they do nothing.
#include "windows/control_window.h"

void c_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
