// Keyboard commands and the main window's map and unmap. Until this window's handling lands every handler does nothing.
#include "app/callbacks.h"

void i_keypress_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
void toplevel_map_func(Widget, XtPointer, XEvent *, Boolean *) {}
