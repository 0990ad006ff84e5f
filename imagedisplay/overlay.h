// Overlays of the image and Magnify windows: the spot list. The overlay's
// callers redraw the Magnify window with it (draw_magnify, which draws the
// spots over the zoomed pixels), hence the include.
#pragma once

#include "imagedisplay/magnify.h"  // draw_magnify

// Draws the spot overlay: every spot for -1, only item index otherwise (a
// socket list always draws all), in the image window and, in the zoomed-pixel
// modes, in the Magnify window.
void draw_spots(int index);
// Draws the beam-centre marker (image 1: also in the image window;
// imagedisplay/rings.cpp).
void draw_beam_center(int image);
// The spot overlay in the image window (image_drawable, image_gc): every spot
// for -1. A socket list goes to draw_socket_spots_image.
void draw_predictions_image(int index);
// A socket list in the image window: boxes and circles in its spot types'
// colours and radii.
void draw_socket_spots_image();
// The spot overlay in the Magnify window (magnify_drawable, magnify_gc): boxes,
// the spot-shape outlines, circles and centre crosses; every spot for -1. A
// socket list goes to draw_socket_spots_magnify.
void draw_predictions_magnify(int index);
void draw_socket_spots_magnify();

// Number of spots of the list that lie off the current image (or whose
// position is not a number), removed spots not counted.
int spots_off_image();
// The one-shot timer that writes the pixel values into the Magnify window
// once the pointer rests: started, or removed while pending.
void start_mag_value_timer();
void stop_mag_value_timer();
