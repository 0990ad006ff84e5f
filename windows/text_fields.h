// Text-field helpers: every number shown in or read from a Motif text field
// goes through these, so each kind of value is formatted the same way
// everywhere. In batch mode (standalone) and for a field not built (null) the
// setters do nothing and the getters read 0.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

void set_text_int(Widget w, int value);
// "%1.2f", "%1.1f" above 9999, "%1.0f" above 99999.
void set_text_double_auto(Widget w, double value);
void set_text_double2(Widget w, double value);
void set_text_double4(Widget w, double value);
// The value with `digits` digits in all, the integer part first.
void set_text_double_digits(Widget w, double value, int digits);
void set_text_exp(Widget w, double value);
void set_text_g5(Widget w, double value);
// The number at the start of the field ("%d", saturating at the int range), or 0.
int get_text_int(Widget w);
// The number at the start of the field ("%lf"), or 0.
double get_text_double(Widget w);

// The same numbers, telling whether there is one: false for an empty or blank
// field, a text that does not begin with a number, and (for the double) a
// number that is not finite. Used where a field must not silently read as 0.
bool read_text_double(Widget w, double *value);
bool read_text_int(Widget w, int *value);
// Whether the field holds nothing but blanks (also a field not built).
bool text_is_blank(Widget w);
// A field's whole text (empty for a field not built or in batch mode).
std::string get_text_string(Widget w);
// A field's whole text, the insertion point at its end.
void set_text_string(Widget w, const std::string &text);

// The fields that hold a file's or a folder's name (the Load window's
// directory, pattern and file, the Save and Background windows' folder and
// file) go through these two, the one place where a name meets a field's
// Latin-1 text (names_in_utf8, name_in_field: common/strings.h). The name is
// shown as the lists show names, the insertion point at its end, and kept;
// the field then gives the name's own bytes as far as the user left it as
// it was (a name of characters the font lacks opens as itself), and what
// the user typed in the file system's encoding.
void set_text_name(Widget w, const std::string &name);
std::string get_text_name(Widget w);

// A toggle's state set without its callbacks, and read; a toggle that was
// never made (no display) is left alone and reads as unset.
void set_toggle(Widget w, bool on);
bool toggle_set(Widget w);
