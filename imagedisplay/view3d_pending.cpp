// The 3-D view until it is built: there is no context to make and no
// orientation to reset.
#include "imagedisplay/view3d.h"

void init_gl() {}
void reset_3d_orientation() {}
