// Placeholders for the window services the HDF5 reader calls, until the
// windows exist: without windows there is nothing to show, so they do nothing.
#include "app/window_services.h"

void image_header_activateCb(Widget, XtPointer, XtPointer) {}
void update_info_list() {}
void hide_slab_widgets() {}
void show_slab_widgets() {}
