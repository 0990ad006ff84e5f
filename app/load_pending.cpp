// Load-window callbacks not built yet: the slab widgets come with the Load
// window, so there is nothing to hide or show.
#include "windows/load_window.h"

void hide_slab_widgets() {}
void show_slab_widgets() {}
void traverse_next_activateCb(Widget, XtPointer, XtPointer) {}
