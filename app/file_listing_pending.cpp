// The Load window's file listing, until it is built with the Load window: the
// start-up listing and the listing do nothing.
#include "windows/load_window.h"

void init_file_window() {}
int list_files() { return 0; }
