// Settings-window handlers, until they are built: they do nothing.
#include "windows/settings_window.h"

void s_leave_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
// Every keystroke passes until the filter is built.
void numeric_modifyVerifyCb(Widget, XtPointer, XtPointer) {}
