// Load-window callbacks not built yet: the slab widgets come with the Load
// window, so there is nothing to hide or show, and without its fields there is
// nothing to load.
#include "windows/load_window.h"

void hide_slab_widgets() {}
void show_slab_widgets() {}
int load_file_activateCb(Widget, XtPointer, XtPointer) { return 0; }
void traverse_next_activateCb(Widget, XtPointer, XtPointer) {}
char *xmstring_first_line(XmString) { return nullptr; }
