// The numbers the Settings and Properties windows take from their fields: the
// value a field holds when it lies in the field's range. A field that holds
// no number or one out of range leaves the value in force as it was; the
// user is told, and the field shows that value again.
#pragma once

#include <X11/Intrinsic.h>

struct field_range {
    const char *what;   // the field's name in messages, as its label says
    double low, high;   // accepted values
    bool low_excluded;  // low itself is refused (a distance of 0)
    bool whole;         // the field holds an integer: its leading integer is read
};

// What happens to a refused field.
enum class field_refusal : int {
    report,  // a message, and the field shows the kept value again
    silent,  // the value is kept; the field stays as typed (the user may still be at it)
};

// Reads the field into *value and returns true when it holds a number in
// range. Otherwise *value stays and false is returned; with
// field_refusal::report the message is posted and `show` writes *value back
// into the field (the field is emptied when *value is itself out of range: a
// value never set). A blank field before any image is shown is simply
// refused: the fields start empty.
bool take_field_value(Widget w, const field_range &range, double *value, field_refusal how,
                      void (*show)(Widget, double));

// Whether a value lies in the range.
bool in_field_range(const field_range &range, double value);

// Puts the image shown again with its overlays (rings, beam-centre marker,
// spots), without converting it anew: what a change of the geometry or of
// the rings asks for.
void redisplay_image_window();
