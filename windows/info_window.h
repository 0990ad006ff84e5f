// The Info window: the header of the current image, as a read-only text for
// ordinary files or as the object listing of an HDF5 file in a list, where a
// double click picks the data set to load. This header declares its builder
// and its callbacks (app/info_callbacks.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "windows/widget_table.h"

Widget create_info_window(Widget parent);
std::vector<widget_row> info_window_rows();
std::vector<widget_link> info_window_links();

// Raises the window and shows the current image's header in it.
void image_header_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Refills the object list from the HDF5 listing.
void update_info_list();
// Fills the list view with the HDF5 listing and shows it (the data-set lines in bold).
void fill_info_list();
// The window's body brought up to date with the current image without raising
// it: the list for an HDF5 file, the header text otherwise, scrolled to the top.
void refresh_info_window();
// After a read that failed and asked for its header: raises the window with
// the failed file's HDF5 object listing, from which another data set can be
// picked, or (hdf5_listing false) with the header text as the read left it.
void show_failed_read_header(bool hdf5_listing);
// The Close button.
void info_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// A double click in the list: the entry's data set is loaded.
void info_list_defaultActionCb(Widget w, XtPointer client_data, XtPointer call_data);

// The font-list tags of the list's entries: data-set lines of two or more
// dimensions in bold, the others regular.
extern const char INFO_FONT_TAG[];
extern const char INFO_BOLD_FONT_TAG[];

// The data-set path a listing entry names: the text before its first " =", or
// for a link line ("path -> target") the target when it is a path of the file
// ("/..."), else (an external link's file) the link's own path.
std::string info_pick_path(const std::string &entry);
