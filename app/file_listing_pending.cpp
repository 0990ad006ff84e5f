// The Load window's file listing, until it is built with the Load window: the
// start-up listing does nothing.
#include "windows/load_window.h"

void init_file_window() {}
