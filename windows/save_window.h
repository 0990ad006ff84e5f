// The Save window: the source (the image, the magnified region or the Line
// window), the format (ASCII, SMV, PostScript, TIFF, JPEG), the directory and
// file name, Apply and Close. This header declares its builder, the handles
// of its format toggles and its callbacks (app/save_callbacks.cpp).
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "windows/widget_table.h"

Widget create_save_window(Widget parent);
std::vector<widget_row> save_window_rows();
std::vector<widget_link> save_window_links();

// The five format toggles, in save_format order (the fields and the form:
// windows/widgets.h).
extern Widget toggle_saveascii, toggle_savebinary, toggle_saveps, toggle_savetiff, toggle_savejpeg;

// Callbacks (client data 0; the toggles are told apart by their userData).
void savewindow_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void saveformat_armCb(Widget w, XtPointer client_data, XtPointer call_data);
void savewindow(Widget w, XtPointer client_data, XtPointer call_data);
void save_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// Gives the name in the file field the extension of save_format (a name
// without a dot stays as it is).
void update_save_extension();

// Writes what source (save_source_code) in format (save_format_code) asks for
// to path, replacing a file of that name only once everything is written: 1
// written, 0 nothing to write, -1 failed; both after a message.
int save_to_file(int source, int format, const std::string &path);

// The name with the extension of the format in place of what follows its
// last dot; a name without a dot is returned unchanged.
std::string with_save_extension(const std::string &name, int format);
// The output path: the directory without trailing blanks, "/" unless it ends
// in one (nothing for an empty directory: the current one), then the file
// name as typed. false when the path would exceed 1023 characters.
bool save_output_path(const std::string &directory, const std::string &file, std::string *path);
// The file name the Save window proposes after a load of new_image: "file.ps"
// becomes the new image's name without extension and ".ps"; a name made from
// the previous image's keeps what follows its first dot after the new
// image's name; any other name stays.
std::string proposed_save_name(const std::string &field, const char *previous_image, const char *new_image);
