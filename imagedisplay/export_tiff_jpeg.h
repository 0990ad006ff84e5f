// TIFF and JPEG export of level images, 32-bit values and XImages read back
// from the server, and the unpacking of display pixels into red, green, blue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <X11/Xlib.h>

// Every writer writes the whole file into the open stream out, which its
// owner opened and closes (a staged output's, or standard output); name is the
// output's name for messages. It returns 1 when the whole file was written
// and flushed, -1 otherwise, after reporting on standard error (a refused
// size or row, a failed write).

// 8-bit palette TIFF of a level image (one byte per pixel, an index into
// colors); the colour map is entries 0..255 of colors.
int write_tiff_palette(const unsigned char *levels, int width, int height, FILE *out, const char *name);
// 32-bit signed grey TIFF of the values.
int write_tiff_int32(const int32_t *values, int width, int height, FILE *out, const char *name);
// Palette TIFF on one-byte colormap displays, else RGB TIFF (three samples per
// pixel), of an XImage; table maps pixel values to colours (256 entries for
// one byte per pixel, 65536 otherwise).
int write_tiff_ximage(XImage *image, int width, int height, const XColor *table, FILE *out, const char *name);
// RGB JPEG of an XImage, or of a level image through colors.
int write_jpeg_ximage(XImage *image, int width, int height, const XColor *table, FILE *out, const char *name);
int write_jpeg_image(const unsigned char *levels, int width, int height, FILE *out, const char *name);

// Red, green, blue bytes of each of the first width pixels of one XImage row.
void ximage_row_to_rgb(XImage *image, const XColor *table, unsigned char *out, int width, int row);
// The same for width pixels from column x0.
void ximage_row_to_rgb_from(XImage *image, const XColor *table, unsigned char *out, int x0, int width, int row);
// The values of width pixels of one XImage row from column x0, as XGetPixel
// gives them; read straight from the image's bytes in the usual Z layouts of
// 8, 16 and 32 bits per pixel.
void ximage_row_pixels(XImage *image, int x0, int row, int width, uint32_t *out);
// Red, green, blue and 255 of a display pixel by the visual's masks; scale 1
// stretches each channel to 0..255, swap 1 undoes the server byte order.
void make_rgb(uint32_t pixel, unsigned char out[4], int scale, int swap);
