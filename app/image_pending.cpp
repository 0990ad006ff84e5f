// Image-window handlers not built yet: the button presses and releases and
// the drags, and the rubber bands. They do nothing.
#include "windows/image_window.h"

void i_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void draw_line_points(Drawable, GC, int, int, int, int, int, int, unsigned char *, int, int, int) {}
void draw_circle_points(Drawable, GC, int, int, int, int, int, int, unsigned char *, int, int) {}
void rubber_line(Drawable, GC, int, int, int, int, int, int, int, int, int, int) {}
void rubber_circle(Drawable, GC, int, int, int, int, int, int) {}

// The crosses drawn with the rubber bands, until they are built.
#include "imagedisplay/points.h"

void draw_cross_segments(Display *, Drawable, GC, int, int, int, int) {}
void draw_cross_points(Drawable, GC, int, int, int) {}
void rubber_cross(Drawable, GC, int, int, int) {}
