// The outline of a spot-shape mask as line segments, for the overlay.
#include "imagedisplay/spot_outline.h"

#include <cstdlib>
#include <cstring>

namespace {

// Work buffer of the tracer: masks up to 128 x 128 cells are filled in here.
constexpr int OUTLINE_BUFFER_SIDE = 128;
unsigned char *outline_buffer = nullptr;

inline bool in_region(const unsigned char *mask, int width, int height, int x, int y, int value)
{
    return x >= 0 && y >= 0 && x < width && y < height && mask[static_cast<size_t>(y) * width + x] == value;
}

}  // namespace

void outline_step(int *x, int *y, int *px, int *py, const unsigned char *mask, int width, int height, int value)
{
    int dx = *x - *px, dy = *y - *py;
    if (dx == 0 && dy == 0) dx = 1;
    // The two cells in front of the corner, on the left and the right of the
    // direction of travel (y grows downwards; left of (dx, dy) is (dy, -dx)).
    int lx, ly, rx, ry;
    if (dy == 0) {
        const int cx = *x + (dx < 0 ? -1 : 0);
        lx = rx = cx;
        ly = dx > 0 ? *y - 1 : *y;
        ry = dx > 0 ? *y : *y - 1;
    } else {
        const int cy = *y + (dy < 0 ? -1 : 0);
        ly = ry = cy;
        lx = dy > 0 ? *x : *x - 1;
        rx = dy > 0 ? *x - 1 : *x;
    }
    int ndx, ndy;
    if (in_region(mask, width, height, lx, ly, value)) {
        ndx = dy;  // turn left
        ndy = -dx;
    } else if (in_region(mask, width, height, rx, ry, value)) {
        ndx = dx;  // straight on
        ndy = dy;
    } else {
        ndx = -dy;  // turn right
        ndy = dx;
    }
    *px = *x;
    *py = *y;
    *x += ndx;
    *y += ndy;
}

int trace_spot_outline(const unsigned char *mask, int width, int height, XSegment *segments, int value)
{
    if (!mask || !segments) return 0;
    if (width <= 0 || height <= 0) return 0;
    const unsigned char *cells = mask;
    if (width <= OUTLINE_BUFFER_SIDE && height <= OUTLINE_BUFFER_SIDE) {
        if (!outline_buffer) {
            outline_buffer = static_cast<unsigned char *>(malloc(OUTLINE_BUFFER_SIDE * OUTLINE_BUFFER_SIDE));
            if (!outline_buffer) return 0;
        }
        unsigned char *copy = outline_buffer;
        memcpy(copy, mask, static_cast<size_t>(width) * height);
        // Fill each row, then each column, between its first and last cell of
        // the value, so that holes and notches do not split the outline.
        for (int r = 0; r < height; r++) {
            unsigned char *row = copy + static_cast<size_t>(r) * width;
            int first = -1, last = -1;
            for (int c = 0; c < width; c++)
                if (row[c] == value) {
                    if (first < 0) first = c;
                    last = c;
                }
            for (int c = first; first >= 0 && c <= last; c++) row[c] = static_cast<unsigned char>(value);
        }
        for (int c = 0; c < width; c++) {
            int first = -1, last = -1;
            for (int r = 0; r < height; r++)
                if (copy[static_cast<size_t>(r) * width + c] == value) {
                    if (first < 0) first = r;
                    last = r;
                }
            for (int r = first; first >= 0 && r <= last; r++)
                copy[static_cast<size_t>(r) * width + c] = static_cast<unsigned char>(value);
        }
        cells = copy;
    }

    int sx = -1, sy = -1;
    for (int i = 0; i < width * height; i++)
        if (cells[i] == value) {
            sx = i % width;
            sy = i / width;
            break;
        }
    if (sx < 0) return 0;

    int x = sx, y = sy, px = sx, py = sy, n = 0;
    for (;;) {
        outline_step(&x, &y, &px, &py, cells, width, height, value);
        if (x == sx && y == sy) break;
        segments[n].x1 = static_cast<short>(px);
        segments[n].y1 = static_cast<short>(py);
        segments[n].x2 = static_cast<short>(x);
        segments[n].y2 = static_cast<short>(y);
        if (++n == OUTLINE_MAX_SEGMENTS - 1) break;
    }
    const XSegment &last = segments[n - 1];
    segments[n].x1 = last.x2;
    segments[n].y1 = last.y2;
    segments[n].x2 = static_cast<short>(sx);
    segments[n].y2 = static_cast<short>(sy);
    return n + 1;
}
