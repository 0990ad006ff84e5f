// Coordinate maps between image pixels and the user's pixel and millimetre
// conventions (scan origin: one of the four corners; fast scan 1: along x,
// otherwise along y).
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"

// Mirrors a position for the scan origin; false for an unknown origin.
static bool mirror_for_origin(int origin, double x, double y, double *mx, double *my)
{
    if (origin < ORIGIN_UPPER_LEFT || origin > ORIGIN_LOWER_RIGHT) return false;
    *mx = (origin == ORIGIN_UPPER_RIGHT || origin == ORIGIN_LOWER_RIGHT) ? (image_width - 1) - x : x;
    *my = (origin == ORIGIN_LOWER_LEFT || origin == ORIGIN_LOWER_RIGHT) ? (image_height - 1) - y : y;
    return true;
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
    if (!x_mm || !y_mm) return;
    double X, Y;
    if (!mirror_for_origin(scan_origin_mm, x, y, &X, &Y)) return;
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

// Window, image, Magnify and resolution maps.
#include <cmath>

#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"

void window_to_image(int wx, int wy, int *ix, int *iy)
{
    if (!ix || !iy) return;
    const double s = scale_factor;
    if (!(s > 0)) return;
    // Round halves up, so that every window pixel over an image pixel names
    // that pixel (halves to even would send every other boundary to a neighbour).
    *ix = int(std::floor((wx - (image_offset_x + 0.5 * s)) / s + 0.5));
    *iy = int(std::floor((wy - (image_offset_y + 0.5 * s)) / s + 0.5));
}

void window_to_image_frac(int wx, int wy, double *x, double *y)
{
    if (!x || !y) return;
    const float s = float(scale_factor);
    if (!(s > 0)) return;
    *x = double(float(wx - image_offset_x) / s) - 0.5;
    *y = double(float(wy - image_offset_y) / s) - 0.5;
}

void image_to_window(int ix, int iy, int *wx, int *wy)
{
    if (!wx || !wy) return;
    const float s = float(scale_factor);
    *wx = int(std::nearbyint(float(ix) * s)) + image_offset_x;
    *wy = int(std::nearbyint(float(iy) * s)) + image_offset_y;
}

// Whole cells shown in the Magnify window and the shift of their grid.
static void magnify_grid(int *nx, int *ny, int *dx, int *dy)
{
    const int M = magnification > 0 ? magnification : 1;
    *nx = ((magnify_width + M - 1) / M) | 1;
    *ny = ((magnify_height + M - 1) / M) | 1;
    *dx = (*nx * M) / 2 - magnify_width / 2;
    *dy = (*ny * M) / 2 - magnify_height / 2;
}

void magnify_to_image(double mx, double my, double *x, double *y)
{
    if (!x || !y) return;
    int nx, ny, dx, dy;
    magnify_grid(&nx, &ny, &dx, &dy);
    const double M = magnification > 0 ? magnification : 1;
    *x = (mx + dx) / M + (mag_center_x - nx / 2) - 0.5;
    *y = (my + dy) / M + (mag_center_y - ny / 2) - 0.5;
}

void image_to_magnify(double x, double y, double *mx, double *my)
{
    if (!mx || !my) return;
    int nx, ny, dx, dy;
    magnify_grid(&nx, &ny, &dx, &dy);
    const double M = magnification > 0 ? magnification : 1;
    *mx = (x - (mag_center_x - nx / 2)) * M - dx;
    *my = (y - (mag_center_y - ny / 2)) * M - dy;
}

void image_to_magnify_frac(double x, double y, double *mx, double *my)
{
    if (!mx || !my) return;
    const int L = value_cell_chars;
    const int cw = value_font_width;
    *mx = (value_table_columns / 2 + x - mag_center_x) * cw * L + (L * 0.5 + 0.5) * cw + value_table_x0;
    *my = L * ((value_table_rows / 2 + y - mag_center_y) * cw) - 0.5 * value_font_ascent + value_table_y0;
}

int row_in_image(int y) { return (y >= 0 && y < image_height) ? 1 : 0; }

double resolution_to_radius(double d)
{
    const double theta = std::asin(wavelength / (2.0 * d));
    const double r = std::tan(2.0 * theta) * crystal_distance / pixel_size;
    return r < 0 ? 10000000000.0 : r;
}

double radius_to_resolution(double r)
{
    if (std::fabs(r) == 0 || crystal_distance <= 0) return 0.0;
    const double phi = std::atan(std::fabs(r) * pixel_size / crystal_distance);
    if (phi == 0) return 9999.0;
    return wavelength / (2.0 * std::sin(phi / 2.0));
}
