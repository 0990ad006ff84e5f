// The value labels of the colour scale: a handful of round values of the
// contrast window, each at the row of the scale that shows its colour.
#include "analysis/plot_values.h"

#include "analysis/profiles_math.h"
#include "common/modes.h"
#include "common/safety.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

void add_label(std::vector<colorscale_label> &out, long long offset, const char *format, double value)
{
    char text[64];
    if (strcmp(format, "%d") == 0)
        format_bounded(text, sizeof text, "%d", static_cast<int>(value));
    else
        format_bounded(text, sizeof text, "%1.1e", value);
    out.push_back({offset, text});
}

// A step of about a tenth of the span, rounded up at its leading digit.
long long tenth_step(long long span)
{
    if (span / 10 == 0) return 1;
    const double c = std::trunc(nice_ceil(double(span / 10)));
    return c < 1.0 ? 0 : static_cast<long long>(c);
}

// Round values from low to high at even steps.
void linear_labels(std::vector<colorscale_label> &out, int low, int high, int hh)
{
    const long long r = static_cast<long long>(high) - low;
    long long step = tenth_step(r);
    if (step < 1) step = 1;
    if (step < 10 && r > 50) step = 10;
    if (step == 1 && r > 10) step = 2;
    // The first multiple of the step from low on (integer division).
    const long long s = low < 0 ? low - step + 1 : low + step - 1;
    const long long first = step * (s / step);
    if (first > high) return;
    if (first == CONTRAST_AUTO && high == CONTRAST_AUTO) return;
    const char *format = high < -100000 || high > 100000 ? "%1.1e" : "%d";
    for (long long v = first; v <= high; v += step) {
        const long long o =
            high == low ? hh / 2 : static_cast<long long>(std::rint(double(hh) * double(v - low) / double(r)));
        add_label(out, o, format, double(v));
    }
}

// Round values spaced on a logarithmic scale from low to high.
void log_labels(std::vector<colorscale_label> &out, int low, int high, int hh)
{
    if (low < 1 && high < 1) return;
    long long lo = low < 1 ? 1 : low, hi = high < 1 ? 1 : high;
    if (hi < lo) std::swap(lo, hi);
    long long m = round_to_magnitude(double(lo));
    if (m < 10) m = 10;
    if (hi == m || hi == lo) return;
    double factor = 1.0, added = 0.0, first = 0.0;
    if (hi / lo > 3) {
        // A wide range: values growing by a factor.
        factor = static_cast<int>(2.0 * std::pow(double(hi) / double(m), 0.125)) * 0.5;
        if (factor < 1.1) factor = 1.1;
        first = double(m);
    } else {
        const long long d = hi - lo;
        long long a = tenth_step(d);
        if (a < 1) return;
        if (a < 10 && d > 50) a = 10;
        added = double(a);
        first = double(((a - 1 + lo) / a) * a);
    }
    const double span = std::log10(double(hi) / double(lo));
    for (double v = first; v <= double(hi + 1); v = v * factor + added) {
        const int w = round_to_magnitude(v);
        const long long o = static_cast<long long>(std::rint(std::log10(double(w) / double(lo)) * hh / span));
        add_label(out, o, "%d", w + 0.5);
    }
}

}  // namespace

std::vector<colorscale_label> colorscale_labels(int low, int high, int log_flag, int usable_height)
{
    std::vector<colorscale_label> out;
    if (low == 0 && high == 0) return out;
    if (log_flag)
        log_labels(out, low, high, usable_height);
    else
        linear_labels(out, low, high, usable_height);
    return out;
}

std::vector<int> colorscale_label_baselines(const std::vector<colorscale_label> &labels, int height, int ascent,
                                            int descent)
{
    std::vector<int> baselines(labels.size(), -1);
    const int hh = height - 3;
    const int top = ascent, bottom = height - 1 - descent;  // a whole line fits between
    const int line = ascent + descent;
    if (top > bottom) return baselines;  // no whole line fits at all
    // The baseline half an ascent below the label's row, moved inside.
    const auto place = [&](size_t i, long long *y) {
        *y = hh - labels[i].offset + ascent / 2;
        if (*y < -1000 || *y > 100000) return false;  // far outside the scale
        if (*y < top) *y = top;
        if (*y > bottom) *y = bottom;
        return true;
    };
    // The highest value is kept first (it names the top of the range); the
    // others from the bottom up, each clear of those written.
    long long highest = -1;
    size_t last_index = labels.size();
    for (size_t i = labels.size(); i-- > 0;) {
        if (place(i, &highest)) {
            last_index = i;
            baselines[i] = static_cast<int>(highest);
            break;
        }
    }
    long long last = -1;
    bool any = false;
    for (size_t i = 0; i < last_index; i++) {
        long long y = 0;
        if (!place(i, &y)) continue;
        if (std::llabs(y - highest) < line || (any && std::llabs(y - last) < line)) continue;
        baselines[i] = static_cast<int>(y);
        last = y;
        any = true;
    }
    return baselines;
}
