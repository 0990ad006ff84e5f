// Statistics-window functions not built yet: they do nothing, and the
// magnification stays.
#include "windows/statistics_window.h"

void update_statistics_window(const int32_t *, int, int, int) {}
void measure_three_points(double, double) {}
int set_magnification(int) { return 0; }
