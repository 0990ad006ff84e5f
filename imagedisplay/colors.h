// Colour tables and the colormap: the image ramp's cells and colours for the
// gray, heat and rainbow schemes, the fixed, overlay and interface colours,
// and pixel packing on direct (TrueColor) visuals. The shared colour state
// (colors, pixels, ncolors, color_scheme, ramp_*...) is in common/display_state.h.
#pragma once

#include <X11/Xlib.h>

extern Colormap default_colormap;

// Five fixed colours: black, white, red, green, yellow.
extern XColor fixed_colors[5];
extern unsigned long fixed_color_cells[5];
// Four overlay colours: red, green, blue, orange.
extern XColor overlay_colors[4];
extern unsigned long overlay_color_cells[4];
// Five interface colours: "Peach Puff", "Papaya Whip", "Gray40", "Gray65", "#729fff".
extern XColor interface_colors[5];
extern unsigned long interface_color_cells[5];

extern unsigned long foreground_pixel, background_pixel, red_pixel, green_pixel, yellow_pixel;
extern unsigned long overlay_red_pixel, overlay_red_pixel_2, overlay_green_pixel, overlay_green_pixel_2;
extern unsigned long blue_pixel, orange_pixel;
extern unsigned long peach_puff_pixel, papaya_whip_pixel, gray40_pixel, gray65_pixel, light_blue_pixel;

// Obtains up to n writable cells (n = 0: as many as possible, at most 1023) into
// cells and returns how many it got, 0 on failure. On direct visuals nothing is
// allocated: n in 1..1024 is returned, anything else gives 1024.
int init_colormap(Colormap cmap, int n, unsigned long *cells);

// Start-up colours: chooses or creates the colormap and allocates and stores
// the interface, fixed and overlay colours. Ends the process (status -1) when
// they cannot be had even in a private colormap.
void setup_colormap();

// Fills levels 0..n-1 of table for the scheme (0 heat, 1 gray, other rainbow)
// with stretch alpha and exponent power; pixels from cells (colormap visuals)
// or packed by truecolor_pixel (direct visuals). Stores nothing on the server.
void init_colors(XColor *table, int n, const unsigned long *cells, double alpha, double power, int scheme);
void init_colors_truecolor(XColor *table, int n, double alpha, double power, int scheme);

// Packs the colour's red, green and blue into its pixel with the visual's
// masks. Always 1.
int truecolor_pixel(Display *dpy, Colormap cmap, XColor *color);

int init_fixed_colors(Colormap cmap);
int init_fixed_colors_truecolor(Colormap cmap);
int init_interface_colors(Colormap cmap, unsigned long *cells, XColor *records);
int init_interface_colors_truecolor(Colormap cmap, XColor *records);

// Rainbow channels of a level of the global ncolors levels, 0..65535.
int rainbow_red(int level);
int rainbow_green(int level);
int rainbow_blue(int level);

// Piecewise-linear map through (0, 0), (a, b), (n-1, n-1).
double knee_map(double a, double b, double x, int n);
// Linear interpolation in table[0..n-1] at position x, clamped to the ends.
double interp_table(const double *table, double x, int n);
