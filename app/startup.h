#pragma once
// Program start-up: the pre-scan of the arguments, the version line, the
// interactive start and small helpers that belong to it.
#include <cstddef>
#include <X11/Xlib.h>
#include <X11/Intrinsic.h>

// Set by the pre-scan (and the window placement: common/globals.h).
constexpr size_t FONT_DIR_SIZE = 256;
extern char font_dir[FONT_DIR_SIZE];  // -fp DIR; empty: $RUZOZEZ
extern int skip_font_path;            // -nofp or -display seen

// Scans the arguments for the options that act before anything else (help,
// version, window positions, font path, batch switches). May end the process.
void prescan_arguments(int argc, char **argv);

void print_version();

// Puts the -fp directory (or $RUZOZEZ/fonts) at the front of the X server's
// font path on `display`, unless it is there already.
void set_font_path();
// X error handler installed while the font path is set.
int font_path_error_handler(Display *dpy, XErrorEvent *event);

// With the options read: the visual, the colour levels and pixel width, the
// colours, the fonts and the screen size. Ends the process without a visual.
void set_up_display();

// The twelve dialog windows under the application shell, in their order; the
// Control window is shown as soon as it exists.
void create_dialog_windows(Widget parent);

// The dialog windows under top_level and the main shell with the image
// window in it, in the start-up order; the image and Control windows are shown.
void create_viewer_windows();

// The interactive viewer: toolkit, windows and event loop. Never returns.
[[noreturn]] void start_interactive(int argc, char **argv);
// Its steps before the event loop (the first load is left to the event loop's
// first idle moment); the application context the loop runs on.
XtAppContext set_up_interactive(int argc, char **argv);

// The one-shot work procedure of the first idle moment: the first load or the
// start of autoload. Removes itself.
extern XtWorkProcId startup_work_proc_id;
Boolean startup_work_proc(XtPointer client_data);
