// Predictions-window functions not built yet: spot picking does nothing.
#include "windows/predictions_window.h"

int find_reflection(int, int) { return -1; }
