// The Load window. This header declares its builder, its callbacks
// (app/load_callbacks.cpp) and its file listing (app/file_listing.cpp); until
// they are built they live in app/load_pending.cpp and
// app/file_listing_pending.cpp.
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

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

// The load action: forms the path from the directory and file fields and
// loads it by its kind (image, predictions, spot list). Called with no widget
// by the other windows too. 0, -1 or the reader's result.
int load_file_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Enter in a text field of the Background and Save windows: the focus moves on.
void traverse_next_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// The text of a compound string's segments up to the first line end, allocated
// with XtMalloc (the caller frees it with XtFree); null when it has no segment.
char *xmstring_first_line(XmString text);
// Lists the directory of the Load window's fields with its pattern; the
// number of list items, 0 when the directory cannot be listed.
int list_files();
