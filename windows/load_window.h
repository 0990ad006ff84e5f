// The Load window. This header declares its builder, its callbacks
// (app/load_callbacks.cpp) and its file listing (app/file_listing.cpp); until
// they are built they live in app/load_pending.cpp and
// app/file_listing_pending.cpp.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_load_window(Widget parent);
std::vector<widget_row> load_window_rows();

// Unmanage / manage the slab widgets (the loader shows them for files of
// several frames).
void hide_slab_widgets();
void show_slab_widgets();
// The directory, pattern and listing at start-up.
void init_file_window();
// Enter in the Background and Save windows' fields: the focus moves on.
void traverse_next_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
