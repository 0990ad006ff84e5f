// Load-window callbacks not built yet: the slab widgets come with the Load
// window, so there is nothing to hide or show.
#include "windows/load_window.h"

Widget fcgroup_textField = nullptr, fcslab_textField = nullptr, stride_textField = nullptr;

int load_file_activateCb(Widget, XtPointer, XtPointer) { return -1; }
void hide_slab_widgets() {}
void show_slab_widgets() {}
