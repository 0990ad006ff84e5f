// Magnify window: geometry of the magnified view and of its table of values.
#pragma once

extern int magnify_width, magnify_height;  // size of the Magnify drawing area
extern int mag_center_x, mag_center_y;     // image pixel at the centre of the view
// Table of values: cells of value_cell_chars characters of value_font_width
// pixels, value_table_columns x value_table_rows of them from (x0, y0).
extern int value_cell_chars, value_font_width, value_font_ascent;
extern int value_table_columns, value_table_rows, value_table_x0, value_table_y0;
