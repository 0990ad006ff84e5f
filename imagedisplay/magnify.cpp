// Magnify window state. Placeholder until the Magnify window lands: only its
// geometry, which the coordinate maps read.
#include "imagedisplay/magnify.h"

int magnify_width = 0, magnify_height = 0;
int mag_center_x = 0, mag_center_y = 0;
int value_cell_chars = 1, value_font_width = 1, value_font_ascent = 0;
int value_table_columns = 0, value_table_rows = 0, value_table_x0 = 0, value_table_y0 = 0;
