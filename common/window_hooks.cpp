// The window hooks and the message helper built on them.
#include "common/window_hooks.h"

#include "common/globals.h"
#include "common/helpers.h"

#include <cstdio>

window_hooks hooks;

void post_message(const char *text)
{
    if (!text) return;
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    if (!standalone && hooks.append_message) hooks.append_message(text);
}
