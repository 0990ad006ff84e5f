#pragma once
// Messages, busy state and window raising (the predictions-file match is
// imagefiles/predictions.h's matches_predictions_file).
#include <X11/Intrinsic.h>

#include <cstddef>

// "Working..." in the status field and the busy cursor on every shown window
// (nothing while a movie runs or in batch mode); with 0 both go back.
void set_busy(Widget status_field, int on);
// Manages the widget when needed, maps and raises its shell and asks the
// window manager to give it the focus.
void raise_window(Widget w);

// Fills the table of window services the lower layers call (common/window_hooks.h).
void install_window_hooks();
// Appends the message and a newline to the Control window's message area,
// which keeps about its last MESSAGE_AREA_LINES lines: older ones are removed
// once MESSAGE_AREA_SLACK more have come.
void append_message(const char *text);
constexpr size_t MESSAGE_AREA_LINES = 3000;
constexpr size_t MESSAGE_AREA_SLACK = 500;
// Where the last keep_lines lines of the text begin (0 when it holds no more).
size_t message_area_cut(const char *text, size_t length, size_t keep_lines);
// Asks an EWMH window manager to activate (focus and raise) the window.
void activate_window(Display *dpy, Window w);
void hide_window(Widget w);
