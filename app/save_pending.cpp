// Save-window pieces not built yet: the colour table stays as the caller
// cleared it.
#include "windows/save_window.h"

void pixel_to_rgb_table(XColor *) {}
