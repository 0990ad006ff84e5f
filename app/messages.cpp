// Messages, busy state and window raising.
#include "common/globals.h"
#include "common/helpers.h"

#include <cstdio>

void post_message(const char *text)
{
    if (!text) return;
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    // The Control window's message area joins when the windows exist.
}

void set_busy(Widget status_field, int on)
{
    // Busy cursor and "Working..." come with the windows.
}

void raise_window(Widget w)
{
    // Raising comes with the windows.
}
