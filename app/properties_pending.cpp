// Properties-window handlers, until they are built: they do nothing.
#include "windows/properties_window.h"

void p_leave_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
void redraw_rubberband() {}
