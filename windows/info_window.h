// The Info window. This header declares its builder and the callbacks that
// show the header and the object list (not built yet: app/info_pending.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_info_window(Widget parent);
std::vector<widget_row> info_window_rows();

// Raises the window and shows the current image's header in it.
void image_header_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Refills the object list from the HDF5 listing.
void update_info_list();
