#pragma once
// The image and Magnify windows' cursors.
#include <X11/Xlib.h>

// The cross over the image, the clock while busy (0 until make_cursors).
extern Cursor cross_cursor, busy_cursor;

// Makes both cursors for the image window and puts the cross on the image and
// Magnify windows.
void make_cursors();
