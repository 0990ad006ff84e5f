// Load-window callbacks. The slab widgets come with the Load window.
#include "app/callbacks.h"

void hide_slab_widgets() {}
void show_slab_widgets() {}

int movie_forward_running = 0, movie_reverse_running = 0;
