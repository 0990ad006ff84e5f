// Keyboard commands and the main shell's map and unmap, until they are built:
// they do nothing.
#include "windows/image_window.h"

void i_keypress_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
void toplevel_map_func(Widget, XtPointer, XEvent *, Boolean *) {}
