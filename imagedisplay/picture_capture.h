// Pictures of what the windows show, read back from the X server for saving,
// and the table that turns display pixel values back into colours.
#pragma once

#include <cstddef>
#include <string>

#include <X11/Xlib.h>

// What to read: a window or a pixmap and the rectangle wanted in it, and the
// window that must be shown for the picture to mean anything (the drawable
// itself when it is a window; 0 when a pixmap stands on its own).
struct picture_source {
    Drawable drawable = 0;
    bool is_window = false;
    Window shown_window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The shown image: the image window's drawable (its backing pixmap, or the
// window), the image's rectangle at the present scale.
picture_source image_picture_source();
// The Magnify window: its pixmap, or the window itself when there is none or
// the 3-D view is drawn with OpenGL; the window must be shown either way.
picture_source magnify_picture_source();

// Reads the rectangle back (all planes, Z format) after clipping it to the
// drawable and, for a window, to the screen. Null with the reason in *why
// (a window that is not shown, a drawable that is gone, a rectangle outside
// it); a server error is caught, never fatal. The caller destroys the image
// with XDestroyImage; its width and height are those read.
XImage *capture_picture(const picture_source &source, std::string *why);

// Entries of the pixel-to-colour table: 256 for one byte per pixel, else 65536.
size_t pixel_table_size();
// Fills table (pixel_table_size() entries, cleared by the caller) with the
// colours of the cells the program knows: the five fixed colours, then the
// colour levels; a later cell of the same pixel wins. On visuals with colour
// masks each channel is filled on its own, entry k holding channel index k.
// On colormap visuals the cells the program does not keep a record of (the
// overlay and interface colours) are first read from the colormap, so that
// every colour on the screen is saved as shown.
void pixel_to_rgb_table(XColor *table);
