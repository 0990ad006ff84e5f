// Key commands as a table: one row per keysym and what it runs. The image and
// Magnify windows share one table (their key handler, i_keypress_win_func,
// looks the key up after collecting typed digits); the Line window has a table
// of its own. A new key is one more row in the table of its window, next to
// that window's key handler in app/<window>_callbacks.cpp.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>

struct key_binding {
    KeySym key;        // XK_h, XK_Left...; a key with two cases ("p", "P") has two rows
    bool needs_image;  // does nothing while no image is shown
    // The command; the widget tells the window it was typed in.
    void (*run)(Widget window, XKeyEvent *event);
};

// The first row of the key, or null when the key has none.
const key_binding *find_key_binding(const key_binding *table, size_t count, KeySym key);

// The keys of the image and Magnify windows (app/keyboard_callbacks.cpp).
extern const key_binding image_key_bindings[];
extern const size_t IMAGE_KEY_BINDING_COUNT;
// The keys of the Line window's histogram cursor (app/line_callbacks.cpp);
// any other key there puts the pointer back on the cursor.
extern const key_binding line_key_bindings[];
extern const size_t LINE_KEY_BINDING_COUNT;

// Typed pixel positions: digits, blanks and tabs (a comma counts as a blank)
// collect in the zero-terminated buffer (at most size - 1 characters, more
// are ignored), Ctrl-U empties it, Return reads "x y" from it and empties it.
// Returns 1 when Return completed a position inside the image_width x
// image_height image, with the pixel in *x, *y; 0 otherwise.
int collect_typed_key(char c, char *buffer, size_t size, int image_width, int image_height, int *x, int *y);
