// Text-field helpers. Placeholders until the Motif fields are wired: they do
// nothing and read 0, as in batch mode.
#include "common/helpers.h"

void set_text_int(Widget, int) {}
void set_text_double_auto(Widget, double) {}
void set_text_double2(Widget, double) {}
void set_text_double4(Widget, double) {}
void set_text_double_digits(Widget, double, int) {}
void set_text_exp(Widget, double) {}
void set_text_g5(Widget, double) {}
int get_text_int(Widget) { return 0; }
double get_text_double(Widget) { return 0.0; }
