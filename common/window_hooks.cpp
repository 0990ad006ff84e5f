// The window hooks and the message helper built on them.
#include "common/window_hooks.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/safety.h"

#include <cstdarg>
#include <cstdio>

window_hooks hooks;

void post_message(const char *text)
{
    if (!text) return;
    fprintf(stderr, "%s\n", text);
    if (!standalone && hooks.append_message) hooks.append_message(text);
}

void repeat_in_message_area(const char *text)
{
    if (text && !standalone && hooks.append_message) hooks.append_message(text);
}

void post_formatted(const char *format, ...)
{
    // Formatted apart first: an argument may be message_text itself.
    char text[MESSAGE_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vformat_bounded(text, sizeof text, format, ap);
    va_end(ap);
    copy_bounded(message_text, sizeof message_text, text);
    post_message(message_text);
}
