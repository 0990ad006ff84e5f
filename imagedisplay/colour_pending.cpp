// The colour scale of the Control window is drawn by its own module; until it
// lands nothing is drawn.
#include "imagedisplay/display.h"

void draw_colorscale() {}
