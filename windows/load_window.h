// The Load window: a directory, a pattern and the listing of the files that
// match, the file to load, the Files (group), Slab and Slabs fields, the slab
// arrows, and the stepping and movie buttons. This header declares its
// builder, its widget handles and pictures, its callbacks (the load action,
// list and slabs: app/load_callbacks.cpp; stepping and movie:
// app/load_stepping.cpp) and its file listing (app/file_listing.cpp).
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "windows/widget_table.h"

Widget create_load_window(Widget parent);
std::vector<widget_row> load_window_rows();
std::vector<widget_link> load_window_links();

// Handles the callbacks use (fc_dialog, fcdir_textField, fcfile_textField,
// slabs_textField and allslabstoggleButton are in windows/widgets.h).
extern Widget fcpat_textField, fc_list, fcgroup_textField, fcslab_textField, stride_textField;
extern Widget Slab_label, Thick_label, slab_Up_arrowButton, slab_Down_arrowButton;
extern Widget movie_pushButton, movie_reverse_pushButton;

// The pictures of the stepping and movie buttons, made by the builder; the
// movie swaps the stop picture in while it plays.
extern Pixmap movie_forward_pixmap, movie_backward_pixmap, movie_stop_pixmap;
extern Pixmap next_image_pixmap, previous_image_pixmap;

// A callback that returns the load's result, registered where the toolkit
// wants a callback without one.
template <int (*F)(Widget, XtPointer, XtPointer)>
void callback_ignoring_result(Widget w, XtPointer client_data, XtPointer call_data)
{
    F(w, client_data, call_data);
}

// ---- The load action, the list and the slabs (app/load_callbacks.cpp) ----

// The one load action: the Files, Slab and Slabs fields taken, the path formed
// from the directory and file fields, and the file read by what its name
// says (predictions, spot lists, an image, its ".Z" form). Also called with
// no widget by the stepping, the movie and other windows. 0 when the load
// went through, -1 when it failed (reported where it failed), or the result
// of the predictions reader.
int load_file_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void list_files_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_pattern_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void load_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_list_browseSelectionCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_list_defaultActionCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_list_singleSelectionCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_list_multipleSelectionCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_list_extendedSelectionCb(Widget w, XtPointer client_data, XtPointer call_data);
void load_field_noop_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void file_sort_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void slab_arrow_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void slabs_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void stride_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void increment_slabs_armCb(Widget w, XtPointer client_data, XtPointer call_data);
// Enter in the Background and Save windows' fields: the focus moves on.
void traverse_next_activateCb(Widget w, XtPointer client_data, XtPointer call_data);

// The directory one level up, in place: /a/b -> /a/, data -> ./, "." -> the
// parent of the working directory, ".." -> its grandparent.
void climb_directory(std::string &path);

// The seven slab widgets unmanaged or managed again (only on a change; the
// flag changes in batch mode too, where no widget is touched).
void hide_slab_widgets();
void show_slab_widgets();
extern int slab_widgets_hidden;

// The text of a compound string's segments up to and including the first
// that ends a line, in a block from XtMalloc (the caller frees it with
// XtFree); null when the string has no segment.
char *xmstring_first_line(XmString string);

// The first load, and every frame autoload shows, name their file in the
// Load window as a load from it would: the base name in the file field, the
// directory part (when there is one) in the directory field, listed again
// when it differs from what the field held. The Load window's own buttons,
// stepping and the remote commands that reload then act on that file.
void show_file_in_load_window(const char *name);

// The path the load action reads: the directory and file fields as it
// joins them.
std::string load_action_path();
// Whether the load action reads this file: the same path, or the same file
// by device and inode.
bool load_action_reads_file(const char *path);

// ---- Stepping and movie (app/load_stepping.cpp) ----

// A stride of 0 would load the same frames for ever: the steps use 1 instead
// and the remote command keeps the stride it had.
constexpr const char *STRIDE_ZERO_MESSAGE = "Stride 0 refused: a step moves at least one frame.";

int next_image_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
int previous_image_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void movie_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void movie_reverse_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
void movie_forward_step(XtPointer client_data, XtIntervalId *id);
void movie_reverse_step(XtPointer client_data, XtIntervalId *id);
// The pending movie timer (0: none).
extern XtIntervalId movie_timer;

// ---- The file listing (app/file_listing.cpp) ----

// Fills the list from the directory and pattern fields: "../", the
// subdirectories ("name/"), the symbolic links ("name@"), then the matching
// files. The number of items, or 0 when the directory field names no
// directory (said in the message area; the list stays as it was).
int list_files();
// The directory, pattern and listing at start-up.
void init_file_window();
// Lists the directory of the Load window's fields with its pattern; the
// number of list items, 0 when the directory cannot be listed.
int list_files();
