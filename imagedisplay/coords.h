// Coordinate maps of the image window and the Magnify window, and between
// resolution and radius. The user pixel and millimetre maps are declared in
// common/helpers.h.
#pragma once

// Window position -> image pixel (the pixel under the window position).
void window_to_image(int wx, int wy, int *ix, int *iy);
// Window position -> fractional image position, pixel centres at integers.
void window_to_image_frac(int wx, int wy, double *x, double *y);
// Image pixel -> window position of its top left corner.
void image_to_window(int ix, int iy, int *wx, int *wy);
// Image pixel -> the first window pixel that shows it. Above 100 % the
// display repeats each pixel over the window pixels whose left (top) edge
// lies in it; at scales that are not whole numbers the rounded corner of
// image_to_window can be the last window pixel of the pixel before.
void image_to_window_shown(int ix, int iy, int *wx, int *wy);
// Magnify window <-> image.
void magnify_to_image(double mx, double my, double *x, double *y);
void image_to_magnify(double x, double y, double *mx, double *my);
void image_to_magnify_frac(double x, double y, double *mx, double *my);
// A mark's window pixel (*mx, *my) in the Magnify window's zoomed pixels, put
// back into the cell of the pixel that holds the image position (x, y) (pixel
// centres at integers) where the caller's rounding took it past the cell.
void magnify_mark_in_cell(double x, double y, int *mx, int *my);
// 1 when 0 <= y < image_height.
int row_in_image(int y);
// Radius in pixels of a resolution in Angstrom on a flat detector at right
// angles to the beam (1e10 beyond 90 degrees), and back.
double resolution_to_radius(double d);
double radius_to_resolution(double r);
