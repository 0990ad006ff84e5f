// Overlays of the image and Magnify windows: the spot list, the beam-centre
// marker and the Magnify window's redraw.
#pragma once

#include "imagedisplay/magnify.h"  // draw_magnify

// Draws the spot overlay: every spot for -1, only item index otherwise.
void draw_spots(int index);
// Draws the beam-centre marker (image 1: also in the image window).
void draw_beam_center(int image);
// The Magnify window's redraw, draw_magnify: imagedisplay/magnify.h.
// Draws the spot overlay into the image window: every spot for -1.
void draw_predictions_image(int index);
// Draws the spot overlay into the Magnify window's zoomed pixels: every spot for -1.
void draw_predictions_magnify(int index);
