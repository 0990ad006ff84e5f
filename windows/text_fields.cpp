// Text-field helpers: every number shown in or read from a Motif text field
// goes through these, so each kind of value is formatted the same way
// everywhere. In batch mode (standalone) no widget exists: the setters do
// nothing and the getters read 0.
#include "windows/text_fields.h"

#include "common/globals.h"
#include "common/safety.h"
#include "common/strings.h"

#include <Xm/Xm.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <unordered_map>

static bool field_usable(Widget w) { return !standalone && w != nullptr; }

// Puts the text waiting in message_text into the field. That buffer is shared, so each numeric
// setter overwrites whatever it held before.
static void show(Widget w, bool caret_to_end)
{
    XmTextFieldSetString(w, message_text);
    // XmTextFieldSetString leaves the caret at the start; moving it to the end keeps the end of a
    // long number in view.
    if (caret_to_end) XmTextSetInsertionPosition(w, XmTextGetLastPosition(w));
}

void set_text_int(Widget w, int value)
{
    if (!field_usable(w)) return;
    format_bounded(message_text, MESSAGE_TEXT_SIZE, "%d", value);
    show(w, true);
}

void set_text_double_auto(Widget w, double value)
{
    if (!field_usable(w)) return;
    const char *format = value > 99999 ? "%1.0f" : value > 9999 ? "%1.1f" : "%1.2f";
    format_bounded(message_text, MESSAGE_TEXT_SIZE, format, value);
    show(w, false);
}

void set_text_double2(Widget w, double value)
{
    if (!field_usable(w)) return;
    format_bounded(message_text, MESSAGE_TEXT_SIZE, "%1.2f", value);
    show(w, true);
}

void set_text_double4(Widget w, double value)
{
    if (!field_usable(w)) return;
    format_bounded(message_text, MESSAGE_TEXT_SIZE, "%1.4f", value);
    show(w, true);
}

// Shows about digits significant places: with a budget of 5, 123.456 has width 3 and precision 2
// and gives "123.46", while 0.5 has width 1 and precision 4 and gives "0.5000".
void set_text_double_digits(Widget w, double value, int digits)
{
    if (!field_usable(w)) return;
    // Width: the digits of the integer part (1 when it is 0 or negative),
    // counted up to one past the budget; the rest of the budget is decimals.
    int width = 1;
    double integer_part = std::trunc(value);
    if (integer_part > 0) {
        width = 0;
        // The bound on width also ends the loop for infinity, which dividing by 10 never makes
        // smaller.
        while (integer_part >= 1.0 && width <= digits) {
            integer_part = std::floor(integer_part / 10.0);
            width++;
        }
    }
    int precision = digits - width;
    // 1234567 with a budget of 5 stops at width 6, which would give precision -1. The field width
    // in a printf format is a minimum, so all seven digits still appear.
    if (precision < 0) precision = 0;
    char format[32];
    // Builds the format for the next call, "%3.2f" in the example above; the doubled percent sign
    // yields the literal one.
    format_bounded(format, sizeof format, "%%%d.%df", width, precision);
    format_bounded(message_text, MESSAGE_TEXT_SIZE, format, value);
    show(w, true);
}

void set_text_exp(Widget w, double value)
{
    if (!field_usable(w)) return;
    format_bounded(message_text, MESSAGE_TEXT_SIZE, "%1.1e", value);
    show(w, true);
}

void set_text_g5(Widget w, double value)
{
    if (!field_usable(w)) return;
    format_bounded(message_text, MESSAGE_TEXT_SIZE, "%.5g", value);
    show(w, true);
}

// Reads the leading integer, so "12.7" gives 12. Blank or unreadable text gives 0 just as a typed
// 0 does; read_text_int tells them apart.
int get_text_int(Widget w)
{
    if (!field_usable(w)) return 0;
    char *text = XmTextFieldGetString(w);
    if (!text) return 0;
    // As "%d" reads it, but a number beyond the int range saturates instead
    // of being undefined.
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text) value = 0;
    XtFree(text);
    // strtoll itself stops at the long long limits, so even longer numbers end up at the int
    // limits here.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double get_text_double(Widget w)
{
    if (!field_usable(w)) return 0.0;
    char *text = XmTextFieldGetString(w);
    if (!text) return 0.0;
    double value = 0.0;
    if (sscanf(text, "%lf", &value) != 1) value = 0.0;
    XtFree(text);
    return value;
}

// On failure *value is left alone, so a caller can load a default first. The isfinite test is
// needed because "%lf" also accepts "inf" and "nan".
bool read_text_double(Widget w, double *value)
{
    if (!field_usable(w) || !value) return false;
    char *text = XmTextFieldGetString(w);
    if (!text) return false;
    double v = 0.0;
    const bool ok = sscanf(text, "%lf", &v) == 1 && std::isfinite(v);
    XtFree(text);
    if (ok) *value = v;
    return ok;
}

// False means no number at the start of the text. A number too large for an int is no failure:
// 99999999999 stores INT_MAX and returns true.
bool read_text_int(Widget w, int *value)
{
    if (!field_usable(w) || !value) return false;
    char *text = XmTextFieldGetString(w);
    if (!text) return false;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    const bool ok = end != text;
    XtFree(text);
    if (!ok) return false;
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

bool text_is_blank(Widget w)
{
    if (!field_usable(w)) return true;
    char *text = XmTextFieldGetString(w);
    if (!text) return true;
    bool blank = true;
    // The cast is required: isspace is undefined for negative values, which accented Latin-1
    // letters have where char is signed.
    for (const char *p = text; *p; p++)
        if (!isspace(static_cast<unsigned char>(*p))) blank = false;
    XtFree(text);
    return blank;
}

std::string get_text_string(Widget w)
{
    if (!field_usable(w)) return std::string();
    char *t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    // XtFree accepts null, so the case without text needs no branch of its own.
    XtFree(t);
    return s;
}

void set_text_string(Widget w, const std::string &text)
{
    if (!field_usable(w)) return;
    XmTextFieldSetString(w, const_cast<char *>(text.c_str()));
    XmTextSetInsertionPosition(w, XmTextGetLastPosition(w));
}

namespace {

// The name each name field was last set to.
std::unordered_map<Widget, std::string> names_set;

}  // namespace

void set_text_name(Widget w, const std::string &name)
{
    if (!field_usable(w)) return;
    // The name is kept as given because the field shows only its Latin-1 form, which cannot hold
    // every character. A field read with get_text_name should therefore be set here, not with
    // set_text_string, which would leave an older name remembered.
    names_set[w] = name;
    set_text_string(w, latin1_text(name));
}

std::string get_text_name(Widget w)
{
    if (!field_usable(w)) return std::string();
    const std::string text = get_text_string(w);
    const auto set = names_set.find(w);
    const bool utf8 = names_in_utf8();
    // A field never set through set_text_name has only its text to go by; otherwise the remembered
    // name is weighed together with what the field now shows.
    return set == names_set.end() ? typed_name(text, utf8) : name_in_field(set->second, text, utf8);
}

void set_toggle(Widget w, bool on)
{
    // The last False suppresses the valueChanged callbacks, so setting a toggle from code does not
    // act like a click.
    if (w) XmToggleButtonSetState(w, on ? True : False, False);
}

// A toggle that does not exist reads as off.
bool toggle_set(Widget w) { return w && XmToggleButtonGetState(w); }
