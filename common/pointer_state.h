// The image window's pointer state between the events of one gesture, in
// window pixels of the image drawing area. Written by the image window's
// pointer handlers (app/image_callbacks.cpp); the keyboard commands move the
// circle band through the same globals. All 0 at start.
#pragma once

extern int image_button_down;               // a press in the drawing area awaits its release
extern int button2_dragging;                // a button-2 drag runs here or in the Magnify window: the wheel waits
extern int press_x, press_y;                // where the last press was (origin of a pan)
extern int circle_press_x, circle_press_y;  // where the circle band was started
extern int circle_center_x, circle_center_y;                    // the circle band's centre
extern int circle_radius;                                       // its radius
extern int line_start_x, line_start_y, line_end_x, line_end_y;  // the line band's ends
