// Resolution rings and their labels.
#pragma once

#include <X11/Xlib.h>

// Font of the ring labels (-rfont); none when not given.
extern XFontStruct *ring_font;

// Draws every resolution ring of the current image.
void draw_rings();
