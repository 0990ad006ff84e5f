// Predictions-window callbacks and spot picking not built yet: they do nothing.
#include "windows/predictions_window.h"

void show_predictions_armCb(Widget, XtPointer, XtPointer) {}
int find_reflection(int, int) { return -1; }
