// Resolution rings and their labels.
#pragma once

#include <X11/Xlib.h>

// Font of the ring labels (-rfont); none when not given.
extern XFontStruct *ring_font;

// In ring mode 2 the first ring passes through this point (image pixels,
// fractional): a button-1 click in the image or Magnify window sets it.
extern double ring_anchor_x, ring_anchor_y;

// Draws every resolution ring of the current image.
void draw_rings();
