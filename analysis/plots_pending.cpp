// The colour scale's labels until they are built: nothing is drawn. This file
// goes when the real ones land.
#include "analysis/plots.h"

void draw_colorscale_labels(Drawable, GC, XFontStruct *, int, int, int, int, int) {}
