// The outline of a spot-shape mask (the mask a ".x" file gives the prediction
// list) as line segments the overlay draws.
#pragma once

#include <X11/Xlib.h>  // XSegment: four signed 16-bit ends of one outline step

// Segments trace_spot_outline may write: the caller's array holds this many.
constexpr int OUTLINE_MAX_SEGMENTS = 1002;

// Outline of the mask cells equal to value, as unit steps in corner
// coordinates (corner (x, y) is the top-left corner of cell (x, y)); masks of
// at most 128 x 128 cells are traced with their rows and columns filled in.
// Writes at most OUTLINE_MAX_SEGMENTS segments; returns their number.
int trace_spot_outline(const unsigned char *mask, int width, int height, XSegment *segments, int value);

// One step of the tracer from corner (*x, *y), having come from (*px, *py)
// (equal at the start: taken as a move to the right).
void outline_step(int *x, int *y, int *px, int *py, const unsigned char *mask, int width, int height, int value);
