// Control-window callbacks.
#include "app/callbacks.h"

#include <cstdlib>

void exit_activateCb(Widget, XtPointer, XtPointer) { exit(1); }

// The contrast slider is not built yet: the exponent keeps its start value.
void contrast_dragCb(Widget, XtPointer, XtPointer) {}
