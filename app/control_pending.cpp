// Control-window callbacks not built yet. The contrast slider does not exist
// yet, so the colour exponent keeps its start value.
#include "windows/control_window.h"

void contrast_dragCb(Widget, XtPointer, XtPointer) {}
void colormap_armCb(Widget, XtPointer, XtPointer) {}
void invert_armCb(Widget, XtPointer, XtPointer) {}

Widget toggle_invert = nullptr, toggleButton_Color_Gray = nullptr, toggleButton_Color_Heat = nullptr,
       toggleButton_Color_Rainbow = nullptr;
