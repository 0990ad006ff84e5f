// The Line window histogram's plotted range: where the plot starts and ends
// for a contrast window, from the image's value range and the bin mapping.
#include "analysis/plot_values.h"

#include "common/current_image.h"
#include "common/histogram.h"
#include "common/safety.h"

#include <cmath>
#include <cstdlib>

int hist_plot_first_value(int cmin, int cmax, int *first_bin)
{
    const int64_t spread = std::llabs(int64_t(cmax) - cmin);
    int64_t first = 0;
    if (cmin < 0 || data_min < 0) first = int64_t(cmin) - 2 * spread;
    const int v = saturate_to_int32(double(first));
    if (first_bin) *first_bin = saturate_to_int32((hist_offset + double(v)) * hist_factor);
    return v;
}

int hist_plot_last_bin(int cmin, int cmax)
{
    if (data_min < 0 || data_max > 65535) {
        const double spread = std::fabs(double(cmax) - cmin);
        return saturate_to_int32((2 * spread + cmax + hist_offset) * hist_factor);
    }
    if (cmax < 50) return saturate_to_int32(6.0 * cmax);
    if (cmax <= 99) return saturate_to_int32(3.0 * cmax);
    return saturate_to_int32(1.5 * cmax);
}
