// The Line window's plots until they are built: nothing is drawn. This file
// goes when the real ones land.
#include "analysis/plots.h"

line_profile last_profile;

void plot_line_profile(double, double, double, double, int, int, int) {}
void plot_azimuthal_profile(double, double, double, int, int) {}
void plot_radial_profile(double, double, double, int, int) {}
void draw_histogram(Display *, Window, GC, XFontStruct *, int32_t *, int, int, int, int) {}
void magnify_histogram() {}
void update_magnify_histogram() {}
void find_max_pixel(const int32_t *, int, int, int x, int y, int *mx, int *my)
{
    if (mx) *mx = x;
    if (my) *my = y;
}
