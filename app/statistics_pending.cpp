// Statistics-window functions not built yet: they do nothing, and the
// magnification stays. The Statistics entry shows the window as it is.
#include "windows/statistics_window.h"

#include "app/messages.h"
#include "windows/widgets.h"

void update_statistics_window(const int32_t *, int, int, int) {}
void measure_three_points(double, double) {}
int set_magnification(int) { return 0; }
void show_statistics_window_activateCb(Widget, XtPointer, XtPointer) { raise_window(statWindow); }
