// Numbers taken from the Settings and Properties windows' fields, checked
// against each field's range before they replace the value in force.
#include "app/field_values.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagedisplay/display.h"
#include "windows/text_fields.h"

#include <Xm/TextF.h>

#include <cmath>

bool in_field_range(const field_range &range, double value)
{
    if (!std::isfinite(value)) return false;
    if (range.low_excluded ? !(value > range.low) : !(value >= range.low)) return false;
    return value <= range.high;
}

namespace {

// The field's text for a message, cut to a length that reads well.
std::string field_text(Widget w)
{
    std::string s = get_text_string(w);
    if (s.size() > 40) s = s.substr(0, 40) + "...";
    return s;
}

void report_refusal(Widget w, const field_range &range, bool number, double kept)
{
    const std::string text = field_text(w);
    std::string why = number ? string_printf("is out of range (%s %g, at most %g)",
                                             range.low_excluded ? "above" : "from", range.low, range.high)
                             : std::string(text.empty() ? "no number" : "is not a number");
    std::string said = text.empty() ? why : "\"" + text + "\" " + why;
    if (in_field_range(range, kept))
        post_formatted("%s: %s; it stays %g", range.what, said.c_str(), kept);
    else
        post_formatted("%s: %s", range.what, said.c_str());
}

}  // namespace

bool take_field_value(Widget w, const field_range &range, double *value, field_refusal how,
                      void (*show)(Widget, double))
{
    if (!w || standalone || !value) return false;
    double v = 0.0;
    bool number;
    if (range.whole) {
        int i = 0;
        number = read_text_int(w, &i);
        v = i;
    } else {
        number = read_text_double(w, &v);
    }
    if (number && in_field_range(range, v)) {
        *value = v;
        return true;
    }
    // The fields start empty: before the first image that is no mistake.
    if (!number && !image_shown && text_is_blank(w)) return false;
    if (how == field_refusal::silent) return false;
    report_refusal(w, range, number, *value);
    if (in_field_range(range, *value) && show)
        show(w, *value);
    else
        XmTextFieldSetString(w, const_cast<char *>(""));
    return false;
}

void redisplay_image_window()
{
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
}
