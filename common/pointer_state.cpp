// The image window's pointer state.
#include "common/pointer_state.h"

// The single definitions behind the header's extern declarations; a second one elsewhere would
// fail to link.
int image_button_down = 0;
int button2_dragging = 0;
int press_x = 0, press_y = 0;
int circle_press_x = 0, circle_press_y = 0;
int circle_center_x = 0, circle_center_y = 0;
int circle_radius = 0;
int line_start_x = 0, line_start_y = 0, line_end_x = 0, line_end_y = 0;
