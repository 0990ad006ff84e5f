// Statistics-window parts not built yet: the statistics and the three-point
// measurement do nothing; the magnification is stored (clamped to 1..128,
// refused in the table of values) without the radio toggles; the Control
// window's Statistics entry shows the window as it is.
#include "windows/statistics_window.h"

#include "app/messages.h"
#include "common/globals.h"
#include "common/modes.h"
#include "windows/widgets.h"

void update_statistics_window(const int32_t *, int, int, int) {}
void measure_three_points(double, double) {}

int set_magnification(int factor)
{
    if (magnify_mode == MAGNIFY_VALUES) return 0;
    if (factor > 128) factor = 128;
    if (factor < 1) factor = 1;
    if (factor == magnification) return 0;
    magnification = factor;
    return 1;
}

void show_statistics_window_activateCb(Widget, XtPointer, XtPointer) { raise_window(statWindow); }
