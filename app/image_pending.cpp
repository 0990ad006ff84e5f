// Image-window handlers not built yet: the window's size changes, the button
// presses and releases and the drags. They do nothing.
#include "windows/image_window.h"

void imageWindow_resizeCallback(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
