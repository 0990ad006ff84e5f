// Settings-window callbacks. Until this window's handling lands every handler does nothing.
#include "app/callbacks.h"

void s_leave_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
