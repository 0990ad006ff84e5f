// Window, image, Magnify and resolution maps. The user pixel and millimetre
// maps are in common/coords.cpp.
#include "imagedisplay/coords.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"

#include <cmath>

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

// The first window column, from the image's corner, that shows image column
// i at a scale above 1: the display shows column int(k / s) at window column
// k, in single precision as it enlarges.
static int first_shown_column(int i, float s)
{
    auto shown = [s](long long k) { return static_cast<long long>(float(k) / s); };
    long long k = static_cast<long long>(std::ceil(double(i) * double(s)));
    while (k > 0 && shown(k - 1) >= i) k--;
    while (shown(k) < i) k++;
    return int(k);
}

void image_to_window_shown(int ix, int iy, int *wx, int *wy)
{
    if (!wx || !wy) return;
    image_to_window(ix, iy, wx, wy);
    const float s = float(scale_factor);
    if (!(s > 1.0f)) return;
    if (ix >= 0 && ix < image_width) *wx = first_shown_column(ix, s) + image_offset_x;
    if (iy >= 0 && iy < image_height) *wy = first_shown_column(iy, s) + image_offset_y;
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

// A mark rounded past the cell starting at window pixel start, M pixels wide,
// goes to the cell's nearest pixel.
static int into_cell(int mark, double start, int M)
{
    if (!std::isfinite(start)) return mark;
    if (mark < start) return saturate_to_int32(start);
    if (mark > start + (M - 1)) return saturate_to_int32(start + (M - 1));
    return mark;
}

void magnify_mark_in_cell(double x, double y, int *mx, int *my)
{
    if (!mx || !my || !std::isfinite(x) || !std::isfinite(y)) return;
    const int M = magnification > 0 ? magnification : 1;
    double left, top;
    image_to_magnify(std::floor(x + 0.5), std::floor(y + 0.5), &left, &top);
    *mx = into_cell(*mx, left, M);
    *my = into_cell(*my, top, M);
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
