// Encapsulated PostScript of a picture read back from the X server: one page
// that fits the picture into 8 x 10.5 inches centred on a US letter page, as
// PostScript level 1 or 2 (postscript_level), indexed colour on one-byte
// colormap displays and RGB otherwise.
#pragma once

#include <cstdio>

#include <X11/Xlib.h>

// Widest picture written: the level-1 procedures hold one row of colours.
constexpr int POSTSCRIPT_MAX_WIDTH = 8192;

// Where a width x height picture lands on the page, in inches: portrait or
// turned a quarter (landscape); the origin of the picture's square and its
// extent along the page's x and y; the bounding box in points.
struct postscript_page {
    bool landscape = false;
    float origin_x = 0, origin_y = 0;
    float extent_x = 0, extent_y = 0;
    float bbox[4] = {0, 0, 0, 0};
};
postscript_page postscript_page_for(int width, int height);

// Writes the region (x0, y0, width, height) of the picture to the open
// stream, colours from table (one XColor per display pixel value), with
// title in its %%Title line; the stream stays open. 0, or -1 after a message
// on standard error when the picture is refused (too wide, a region outside
// it) or the stream reports a write error.
int write_postscript(XImage *image, int x0, int y0, int width, int height, const XColor *table, FILE *stream,
                     const char *title);
