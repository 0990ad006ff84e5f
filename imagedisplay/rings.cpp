// Resolution rings. Placeholder until the rings land: nothing is drawn.
#include "imagedisplay/rings.h"

XFontStruct *ring_font = nullptr;

void draw_rings() {}
