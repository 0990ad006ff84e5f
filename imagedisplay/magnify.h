// The Magnify window: a small region of the image around a chosen point, as
// zoomed display pixels (with or without each pixel's value written into its
// cell), as a table of values, or as a 3-D view (imagedisplay/view3d.h). The
// window's surface (magnify_xwindow, magnify_gc, magnify_drawable,
// magnify_buffer) is in common/display_state.h; magnify_mode and
// magnification in common/globals.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include <X11/Xlib.h>

extern int magnify_width, magnify_height;  // size of the Magnify drawing area: display init, resize handler

// The region shown, written by every redraw (and by the keys' histogram
// contrast, which copies the region's values): the image pixel at its centre,
// its first column and row and its size in image pixels (odd in the pixel
// modes; the table's cells in the table mode).
extern int mag_center_x, mag_center_y;
extern int mag_region_x, mag_region_y, mag_region_width, mag_region_height;
// The region's pixel values, row-major, mag_region_width x mag_region_height
// (filled in the 3-D mode and when the pixel modes convert values afresh; the
// table mode only sizes it; callers that need the values copy them with
// extract_box). Grown only.
extern int32_t *mag_region_data;
// The region's display pixels, bytes_per_pixel each, one per region pixel.
// Grown only.
extern unsigned char *mag_cdata;

// Table of values: square cells of value_cell_chars characters of
// value_font_width pixels (mag_cell_width pixels), value_table_columns x
// value_table_rows of them, the first at left margin value_table_x0 and
// baseline value_table_y0.
extern int value_cell_chars, value_font_width, value_font_ascent;
extern int value_table_columns, value_table_rows, value_table_x0, value_table_y0;
extern int mag_cell_width;
// Size in window pixels of the box that marks the region in the image window
// (at least 8 each); display init sets a first value.
extern int mag_box_width, mag_box_height;

// Fonts of the values written into the cells (display init; null when missing).
extern XFontStruct *value_font_bold;  // values at or above contrast_max in the table
extern XFontStruct *font_medium_100, *font_medium_80, *font_bold_120, *font_bold_140;

// Redraws the Magnify window and the box in the image window. (x, y) is a
// point in the image window, or MAGNIFY_KEEP_CENTRE, MAGNIFY_MOVE_BY (dx, dy
// image pixels from the start of the drag) or MAGNIFY_MARK_DRAG given as both
// (common/modes.h). values_now 1 writes the cell values at once, 0 leaves them
// to the value timer. Declared for the overlays in imagedisplay/overlay.h too.
void draw_magnify(int x, int y, int dx, int dy, int values_now);
// Centres the region on image pixel (ix, iy) exactly, at any image zoom (a
// window point names a pixel only to within the zoom's rounding).
void draw_magnify_at_pixel(int ix, int iy, int values_now);

// Sets the region about the image-window point (fx, fy) for a window of
// width x height at the magnification and fills buffer with its zoomed display
// pixels. Nothing without a drawable or with an empty window.
void magnify_pixels(double fx, double fy, unsigned char *buffer, int width, int height, int magnification);
// Puts the buffer into the Magnify window (width -1: the last picture again)
// and, with values_now, the cell values.
void display_mag(unsigned char *buffer, int width, int height, int values_now);
// Writes each cell's value into the zoomed pixels.
void draw_cell_values();
// The table of values about the image-window point (fx, fy).
void draw_value_table(int image_w, int image_h, double fx, double fy, int window_w, int window_h);
// The region of the 3-D view about (fx, fy): its values in mag_region_data.
void mesh_region(double fx, double fy, int window_w, int window_h, int magnification);

// Fills mag_cdata with the region's display pixels, one per region pixel, as
// the zoomed views show them (cells outside the image in the pixel of colour
// level 0). 1, or -1 when the buffer cannot grow.
int region_display_pixels();
// The pixel of colour level 0 in the server's byte order.
uint32_t level0_pixel_for_server();

// Grow mag_cdata (bytes) and mag_region_data (values). 1, or -1 after
// "Error: not enough memory" (no buffer is then held; the next call tries again).
int alloc_cdata(size_t bytes);
int alloc_mag_idata(size_t count);

// Region geometry of the pixel modes for a window side: cells shown, made
// odd, and the window offset of the first cell.
int magnify_cells(int window_side, int magnification);
int magnify_cell_offset(int window_side, int magnification);

// The one-second timer that writes the cell values once the pointer rests
// (mode 3 at magnification 32 and above only).
void start_mag_value_timer();
void stop_mag_value_timer();
