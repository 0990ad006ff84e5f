// The load sequence and the post-load step: what every caller that shows a new
// image uses (the Load window, autoload, the socket's "load_image" and the
// start-up load), and what background subtraction runs after changing the
// pixels itself.
#pragma once

#include <cstddef>

struct image_record;

// Title of the main window after the last successful load: "Vesk - name",
// with the group count or the slab position behind it.
constexpr size_t MAIN_WINDOW_TITLE_SIZE = 1024 + 64;
extern char main_window_title[MAIN_WINDOW_TITLE_SIZE];

// The load sequence: read the file (or group) into rec, take over its header
// values, show it. 1 on success, -1 on failure (reported where it happened).
// With -exit the process ends here, whatever the result.
int load_image_file(const char *name, image_record *rec);
// Called once a read has succeeded, before the image is shown; null: nothing.
// Written by the stepping (load_stepping.cpp) around the load of a step, so
// that the next frame is read while this one is drawn.
extern void (*after_successful_read)();

// The post-load step: mask, statistics, no-data rule, overflows, contrast,
// display, header text, and the windows brought up to date
// (sync_windows_after_load). changed_in_place is 1 after the caller changed
// the pixels itself (background subtraction). Returns 0.
int show_loaded_image(image_record *rec, int changed_in_place);

// The centre to show after a load: fixed by an option, or the header's (as the
// reader left it in beam_x_px, beam_y_px), the beam-centre file's or the image
// centre, mapped like the pixels were rotated and flipped.
void apply_beam_center_rule();
