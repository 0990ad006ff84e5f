// Window services that the image files call back into. Placeholders live in
// imagefiles/hdf5_window_hooks.cpp until the windows are built; they do nothing.
#pragma once

#include <X11/Intrinsic.h>

// Raises the Info window and shows the current image's header in it.
void image_header_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Refills the Info window's object list from hdf5_header_text.
void update_info_list();
// Unmanage / manage the Load window's slab widgets.
void hide_slab_widgets();
void show_slab_widgets();
