// The Save window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_save_window(Widget parent);
std::vector<widget_row> save_window_rows();

// Fills a colour table (256 entries with one byte per pixel, else 65536, each
// cleared by the caller) from the colour cells the program knows, so that the
// picture writers can turn display pixels back into colours.
void pixel_to_rgb_table(XColor *table);
