// Line-window handlers not built yet: pointer, keys and size changes. They do
// nothing.
#include "windows/line_window.h"

void lineWindow_resizeCallback(Widget, XtPointer, XEvent *, Boolean *) {}
void l_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_keypress_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
void l_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
