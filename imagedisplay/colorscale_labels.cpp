// The value labels written over the colour scale, at the places the label
// rules give them (analysis/plot_values.h).
#include "imagedisplay/plots.h"

#include "analysis/plot_values.h"
#include "common/display_state.h"
#include "imagedisplay/colors.h"

#include <string>
#include <vector>

// Draws the colour scale's value labels: the label rules turn the value range into texts, then
// into one baseline each from the font's ascent and descent, and the loop writes them in green.
// The GC keeps the font and foreground set here.
void draw_colorscale_labels(Drawable drawable, GC gc, XFontStruct *font, int width, int height, int low, int high,
                            int log_flag)
{
    if (!display || !drawable || !gc || !font) return;
    const int hh = height - 3;
    const std::vector<colorscale_label> labels = colorscale_labels(low, high, log_flag, hh);
    if (labels.empty()) return;
    const std::vector<int> baselines = colorscale_label_baselines(labels, height, font->ascent, font->descent);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, green_pixel);
    for (size_t i = 0; i < labels.size(); i++) {
        // A negative baseline marks a label that is left out.
        if (baselines[i] < 0) continue;
        // Centred across the scale.
        const colorscale_label &label = labels[i];
        const int length = static_cast<int>(label.text.size());
        const int text_width = XTextWidth(font, label.text.c_str(), length);
        // The added half rounds the left edge: width 100 and a text 40 wide give 59 * 0.5 + 0.5 =
        // 30.
        const int x = static_cast<int>(((width - 1) - text_width) * 0.5 + 0.5);
        XDrawString(display, drawable, gc, x, baselines[i], label.text.c_str(), length);
    }
}
