// The Background window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_background_window(Widget parent);
std::vector<widget_row> background_window_rows();
