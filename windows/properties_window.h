// The Properties window: the display preferences of the Line window's
// profiles (thickness, interpolation, over-sampling, plot mode and plot type)
// and of the image (overload and underload marking, resolution rings, number
// of colours, slab combining). This header declares its builder, its
// callbacks and leave handler (app/properties_callbacks.cpp), and
// redraw_rubberband, which the post-load step calls.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_properties_window(Widget parent);
std::vector<widget_row> properties_window_rows();

// The four "Plot Type:" pictures (line, circle from its centre, circle from a
// point on it, radial), 32 x 32 bitmaps stored the way
// XCreatePixmapFromBitmapData takes them; the pixmaps the builder made of them
// at the chosen visual's depth (none before).
constexpr int PLOT_TYPE_PICTURES = 4;
constexpr int PLOT_TYPE_PICTURE_SIZE = 32;
const unsigned char *plot_type_bitmap(int index);
Pixmap plot_type_pixmap(int index);

void linewidth_arrow_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void linewidth_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void line_interp_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void line_sample_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void plot_mode_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void line_type_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void overflow_threshold_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void underflow_threshold_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_overflow_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void show_underflow_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void ncolors_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void rings_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void slab_combine_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void properties_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The pointer leaves the window: typed thresholds and width take effect.
void p_leave_win_func(Widget w, XtPointer client_data, XEvent *event, Boolean *continue_dispatch);

// After a load: the profile's rubber band drawn again and the profile
// recomputed for the new image.
void redraw_rubberband();

// The number of colour levels changed to `wanted` (16, 32, 64, 0 for as many
// as the colormap allows): the old cells freed, new ones obtained through
// `obtain` (init_colormap's contract), the table rebuilt and stored. When no
// new cells can be had, the previous count is asked for again and then as
// many as can be had; with none at all the image is shown in two levels on
// the fixed black and white cells. Returns the levels in use.
int change_colour_levels(int wanted, int (*obtain)(Colormap, int, unsigned long *));
