// Resolution rings. Placeholder until the rings land: nothing is drawn.
#include "imagedisplay/rings.h"

XFontStruct *ring_font = nullptr;
double ring_anchor_x = 0.0, ring_anchor_y = 0.0;

void draw_rings() {}
