// The Predictions window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_predictions_window(Widget parent);
std::vector<widget_row> predictions_window_rows();

// Spot picking: a click on the image at image pixel (x, y) identifies,
// removes or adds the spot of the overlay near it, as the window's action
// says. The index of the spot acted on, or -1.
int find_reflection(int x, int y);
