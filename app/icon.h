#pragma once
// The main window's icon: a thumbnail of the image on screen.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Makes the main window's icon from the current image.
void make_icon_pixmap();
// The main window's icon: its pixmap and the thumbnail image (none at start).
extern Pixmap icon_pixmap;
extern XImage *icon_image;
