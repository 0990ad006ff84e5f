// Info-window callbacks, until the Info window is built: the header entry
// shows the window as it is, and there is no list to refill.
#include "windows/info_window.h"

#include "app/messages.h"
#include "windows/widgets.h"

void image_header_activateCb(Widget, XtPointer, XtPointer) { raise_window(infoWindow); }
void update_info_list() {}
