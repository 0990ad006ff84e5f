// The little the lower layers need of the windows, as a table of functions the
// application fills in at start-up (install_window_hooks, app/messages.cpp).
// Every entry may be null: in batch mode, in tests and before the windows
// exist. Callers then do without. Everything else the windows need after a
// read or a computation is a result the caller in app/ acts on.
#pragma once

struct window_hooks {
    // Appends a line to the Control window's message area.
    void (*append_message)(const char *text) = nullptr;
    // 1 while the Magnify window is on the screen.
    int (*magnify_shown)() = nullptr;
    // 1 while the image window is on the screen.
    int (*image_window_shown)() = nullptr;
    // The Magnify window moved to image pixel (x, y): the Statistics window,
    // when it is shown, follows it.
    void (*magnify_moved_to)(int x, int y) = nullptr;
};

extern window_hooks hooks;
