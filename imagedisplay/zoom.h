// Subsampling zoom (nearest source pixel, scales in (0, 1]) and rectangle crop
// of row-major images, x fastest.
#pragma once

#include <cstdint>

#include "common/helpers.h"  // extract_box

// Largest side of a zoomed image.
constexpr int ZOOM_MAX_SIDE = 16384;

// Reduce a W x H image to nearest(W * scale) x nearest(H * scale) (each at least
// 1) into dst. Return 0, or -1 after a message for a scale outside (0, 1], a
// result side beyond ZOOM_MAX_SIDE or an empty source.
int zoom_image_byte(const uint8_t *src, int width, int height, uint8_t *dst, double scale);
int zoom_image_short(const uint16_t *src, int width, int height, uint16_t *dst, double scale);
int zoom_image_int(const int32_t *src, int width, int height, int32_t *dst, double scale);
int zoom_image_truecolor(const int32_t *src, int width, int height, int32_t *dst, double scale);

// Copy the w x h rectangle with top left corner (x0, y0) of a W x H image into
// dst (w * h elements); whatever lies outside the source becomes `fill`
// (0 for extract_box, the low byte or low 16 bits for the narrow forms).
void extract_box_fill(const int32_t *src, int src_width, int src_height, int32_t *dst, int box_width,
                      int box_height, int box_x, int box_y, int32_t fill);
void extract_box_byte(const uint8_t *src, int src_width, int src_height, uint8_t *dst, int box_width,
                      int box_height, int box_x, int box_y, int fill);
void extract_box_short(const uint16_t *src, int src_width, int src_height, uint16_t *dst, int box_width,
                       int box_height, int box_x, int box_y, int fill);
