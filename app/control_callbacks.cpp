// Control-window callbacks.
#include "windows/control_window.h"

#include <cstdlib>

void exit_activateCb(Widget, XtPointer, XtPointer) { exit(1); }
