// Load-window state: image stepping and movie.
#include "windows/load_window.h"

int movie_forward_running = 0, movie_reverse_running = 0;
