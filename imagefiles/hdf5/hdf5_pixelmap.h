// Pixel maps: the position of every stored detector pixel in space ("/x" and
// "/y" in metres), and the index that remaps an image onto a regular grid.
#pragma once

#include <cstddef>

extern float *pixel_map_x, *pixel_map_y;
extern int pixel_map_width, pixel_map_height;
extern int *pixel_map_index;  // per output cell: storage index of its pixel, or -1
extern int pixel_map_out_width, pixel_map_out_height;
extern int pixel_map_index_built;
extern double pixel_map_index_pixel_size;

// Reads both maps; ends the process when one is missing.
void load_pixelmap(const char *path);
// The spacing of the positions in one map, in mm.
double estimate_pixel_size(const float *map, int width, int height);
// Builds pixel_map_index and the output size; a pixel size of 0 asks for an
// estimate, stored in pixel_size. 1 on success, -1 when the remapped image
// would be too large or cannot be allocated (output size 0 x 0).
int build_pixelmap_index(const float *x, const float *y, int map_height, int map_width, double pixel_size_m);
