// The Load window's file listing; the listing comes with the Load window.
#include "app/callbacks.h"

void init_file_window() {}
