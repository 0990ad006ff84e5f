// Coordinate maps between image pixels, mm and the user's conventions.
// Placeholder identity maps until the display pipeline lands.
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"

void pixel_to_mm(double x, double y, double *x_mm, double *y_mm)
{
    double p = pixel_size > 0 ? pixel_size : 0.1;
    if (x_mm) *x_mm = (x + 0.5) * p;
    if (y_mm) *y_mm = (y + 0.5) * p;
}

void mm_to_pixel(double x_mm, double y_mm, double *x, double *y)
{
    double p = pixel_size > 0 ? pixel_size : 0.1;
    if (x) *x = x_mm / p - 0.5;
    if (y) *y = y_mm / p - 0.5;
}

void pixel_to_user_pixel(double x, double y, double *ux, double *uy)
{
    if (ux) *ux = x;
    if (uy) *uy = y;
}

void user_pixel_to_pixel(double ux, double uy, double *x, double *y)
{
    if (x) *x = ux;
    if (y) *y = uy;
}
