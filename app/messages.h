#pragma once
// Messages, busy state, window raising and the predictions-file match.
// post_message, set_busy and raise_window are declared in common/helpers.h.
#include <X11/Intrinsic.h>

// Fills the table of window services the lower layers call (common/window_hooks.h).
void install_window_hooks();
// Appends the message and a newline to the Control window's message area.
void append_message(const char *text);
// Asks an EWMH window manager to activate (focus and raise) the window.
void activate_window(Display *dpy, Window w);
void hide_window(Widget w);
// 1 when the predictions file (pred_filename) belongs to the image of this name:
// neither is a prediction file by its extension, and both have the same base
// name up to the first ".".
int matches_predictions_file(const char *image_name);
// Makes the main window's icon from the current image.
void make_icon_pixmap();
// The main window's icon: its pixmap and the thumbnail image (none at start).
extern Pixmap icon_pixmap;
extern XImage *icon_image;
