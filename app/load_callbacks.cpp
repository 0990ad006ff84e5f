// Load-window callbacks. The slab widgets come with the Load window.
#include "app/callbacks.h"

void hide_slab_widgets() {}
void show_slab_widgets() {}
