// Info-window callbacks, until the Info window is built: there is nothing to
// show or refill, so they do nothing.
#include "windows/info_window.h"

void image_header_activateCb(Widget, XtPointer, XtPointer) {}
void update_info_list() {}
