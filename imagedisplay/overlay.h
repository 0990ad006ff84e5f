// Overlays of the image and Magnify windows: the spot list, the beam-centre
// marker and the Magnify window's redraw.
#pragma once

// Draws the spot overlay: every spot for -1, only item index otherwise.
void draw_spots(int index);
// Draws the beam-centre marker (image 1: also in the image window).
void draw_beam_center(int image);
// Redraws the Magnify window at (x, y) or for one of the magnify_redraw codes
// (common/modes.h) given as both x and y.
void draw_magnify(int x, int y, int dx, int dy, int values_now);
// Draws the spot overlay into the image window: every spot for -1.
void draw_predictions_image(int index);
// The one-shot timer that writes the pixel values into the Magnify window
// once the pointer rests: started, or removed while pending.
void start_mag_value_timer();
void stop_mag_value_timer();
