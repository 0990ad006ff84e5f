// Coordinate maps between image pixels and the user's pixel and millimetre
// conventions (scan origin: one of the four corners, common/modes.h; fast
// scan 1: along x, otherwise along y), and the small geometry helpers every
// layer uses.
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"

#include <cmath>

// Mirrors a position in a width x height image for the scan origin; false
// for an unknown origin.
static bool mirror_for_origin_sized(int origin, int width, int height, double x, double y, double *mx, double *my)
{
    if (origin < ORIGIN_UPPER_LEFT || origin > ORIGIN_LOWER_RIGHT) return false;
    *mx = (origin == ORIGIN_UPPER_RIGHT || origin == ORIGIN_LOWER_RIGHT) ? (width - 1) - x : x;
    *my = (origin == ORIGIN_LOWER_LEFT || origin == ORIGIN_LOWER_RIGHT) ? (height - 1) - y : y;
    return true;
}

// The same in the current image.
static bool mirror_for_origin(int origin, double x, double y, double *mx, double *my)
{
    return mirror_for_origin_sized(origin, image_width, image_height, x, y, mx, my);
}

void pixel_to_user_pixel(double x, double y, double *ux, double *uy)
{
    if (!ux || !uy) return;
    double X, Y;
    if (!mirror_for_origin(scan_origin_px, x, y, &X, &Y)) return;
    if (fast_scan_px == 1) {
        *ux = X;
        *uy = Y;
    } else {
        *ux = Y;
        *uy = X;
    }
}

void user_pixel_to_pixel(double ux, double uy, double *x, double *y)
{
    if (!x || !y) return;
    const double X = fast_scan_px == 1 ? ux : uy;
    const double Y = fast_scan_px == 1 ? uy : ux;
    double px, py;
    if (!mirror_for_origin(scan_origin_px, X, Y, &px, &py)) return;
    *x = px;
    *y = py;
}

void pixel_to_mm(double x, double y, double *x_mm, double *y_mm)
{
    pixel_to_mm_sized(image_width, image_height, x, y, x_mm, y_mm);
}

void pixel_to_mm_sized(int width, int height, double x, double y, double *x_mm, double *y_mm)
{
    if (!x_mm || !y_mm) return;
    double X, Y;
    if (!mirror_for_origin_sized(scan_origin_mm, width, height, x, y, &X, &Y)) return;
    const double p = pixel_size;
    const double xm = X * p + 0.5 * p, ym = Y * p + 0.5 * p;  // the pixel's centre
    if (fast_scan_mm == 1) {
        *x_mm = xm;
        *y_mm = ym;
    } else {
        *x_mm = ym;
        *y_mm = xm;
    }
}

void mm_to_pixel(double x_mm, double y_mm, double *x, double *y)
{
    if (!x || !y) return;
    const double p = pixel_size > 0 ? pixel_size : 0.1;
    const double u = x_mm / p, v = y_mm / p;
    const double X = (fast_scan_mm == 1 ? u : v) - 0.5;
    const double Y = (fast_scan_mm == 1 ? v : u) - 0.5;
    double px, py;
    if (!mirror_for_origin(scan_origin_mm, X, Y, &px, &py)) return;
    *x = px;
    *y = py;
}

double deg_to_rad(double degrees) { return degrees * two_pi / 360.0; }

double vec_length(double a, double b) { return std::sqrt(a * a + b * b); }
