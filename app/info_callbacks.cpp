// Info-window callbacks. Until the Info window is built there is nothing to
// show or refill, so these do nothing.
#include "app/window_services.h"

void image_header_activateCb(Widget, XtPointer, XtPointer) {}
void update_info_list() {}
