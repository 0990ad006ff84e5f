// Control-window callbacks not built yet. The contrast slider does not exist
// yet, so the colour exponent keeps its start value.
#include "windows/control_window.h"

void contrast_dragCb(Widget, XtPointer, XtPointer) {}
void fix_contrast_armCb(Widget, XtPointer, XtPointer) {}
