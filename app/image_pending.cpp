// Image-window handlers not built yet: the button presses and releases and
// the drags. They do nothing; the rubber bands, the crosses drawn with them
// and the Magnify window's box are not drawn. Their state starts at zero.
#include "windows/image_window.h"

#include "imagedisplay/points.h"

int press_x = 0, press_y = 0;
int circle_press_x = 0, circle_press_y = 0, circle_center_x = 0, circle_center_y = 0, circle_radius = 0;
int button2_dragging = 0;

void draw_line_points(Drawable, GC, int, int, int, int, int, int, unsigned char *, int, int, int) {}
void draw_circle_points(Window, GC, int, int, int, int, int, int, unsigned char *, int, int) {}
void draw_box_points(Window, GC, int, int, int, int, int, unsigned char *, int, int) {}
void rubber_circle(Window, GC, int, int, int, int, int, int) {}
void rubber_line(Window, GC, int, int, int, int, int, int, int, int, int, int) {}

void i_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void i_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}

void draw_cross_segments(Display *, Drawable, GC, int, int, int, int) {}
void draw_cross_points(Drawable, GC, int, int, int) {}
void rubber_cross(Drawable, GC, int, int, int) {}
