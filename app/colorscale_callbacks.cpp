// Colour-scale handlers. Until this window's handling lands every handler does nothing.
#include "app/callbacks.h"

void c_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void c_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
