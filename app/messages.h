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
// Gives the shell a title that may name a file (UTF-8, or any bytes): as a
// window manager reads it, _NET_WM_NAME in UTF-8 with its characters, and
// WM_NAME in Latin-1 (its STRING type) with the escapes of latin1_text for
// what Latin-1 lacks; on one line, its control characters escaped.
// _NET_WM_NAME is set once the shell has a window.
void set_window_title(Widget shell, const char *title);

// Fills the table of window services the lower layers call (common/window_hooks.h).
void install_window_hooks();
// Appends the message and a newline to the Control window's message area,
// each character as the area's font of Latin-1 shows it (latin1_lines), a
// message longer than the area's line (1,046 bytes) without its middle. The
// area keeps about its last MESSAGE_AREA_LINES lines: older ones are removed
// once MESSAGE_AREA_SLACK more have come.
void append_message(const char *text);
constexpr size_t MESSAGE_AREA_LINES = 3000;
constexpr size_t MESSAGE_AREA_SLACK = 500;
// Where the last keep_lines lines of the text begin (0 when it holds no more).
size_t message_area_cut(const char *text, size_t length, size_t keep_lines);
// Asks an EWMH window manager to activate (focus and raise) the window.
void activate_window(Display *dpy, Window w);
void hide_window(Widget w);
