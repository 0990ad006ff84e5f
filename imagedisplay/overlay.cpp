// Overlays of the image and Magnify windows. Placeholders until the display
// lands: nothing is drawn.
#include "imagedisplay/overlay.h"

void draw_spots(int) {}
void draw_beam_center(int) {}
void draw_magnify(int, int, int, int, int) {}
void draw_predictions_image(int) {}
void start_mag_value_timer() {}
void stop_mag_value_timer() {}
