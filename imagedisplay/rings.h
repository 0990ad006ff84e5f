// Resolution rings and their labels.
#pragma once

#include <X11/Xlib.h>

// Font of the ring labels (-rfont); none when not given.
extern XFontStruct *ring_font;

// Draws every resolution ring of the current image.
void draw_rings();
// The point a ring is drawn through in ring mode 2 (RINGS_ANCHORED), in
// fractional image pixels: set by a button-1 click in the image or Magnify window.
extern double ring_anchor_x, ring_anchor_y;
