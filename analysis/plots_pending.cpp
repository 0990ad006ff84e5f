// Stand-ins for the Line window's plots until their module lands: nothing is
// plotted. Weak, so that the real definitions take over once linked.
#include "analysis/plots.h"

__attribute__((weak)) void plot_line_profile(double, double, double, double, int, int, int) {}
__attribute__((weak)) void plot_azimuthal_profile(double, double, double, int, int) {}
__attribute__((weak)) void plot_radial_profile(double, double, double, int, int) {}
__attribute__((weak)) void draw_histogram(Display *, Window, GC, XFontStruct *, int32_t *, int, int, int, int) {}
__attribute__((weak)) void draw_colorscale_labels(Drawable, GC, XFontStruct *, int, int, int, int, int) {}
