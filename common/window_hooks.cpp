// The window hooks and the message helper built on them.
#include "common/window_hooks.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "common/strings.h"

#include <cstdarg>
#include <cstdio>
#include <string>

window_hooks hooks;

void post_message(const char *text)
{
    if (!text) return;
    // A name a message quotes (from a file, a listing, a status file) never
    // moves the terminal's cursor or the area's lines: only the message's
    // own line breaks stay.
    const std::string said = said_lines(text);
    fprintf(stderr, "%s\n", said.c_str());
    if (!standalone && hooks.append_message) hooks.append_message(said.c_str());
}

void repeat_in_message_area(const char *text)
{
    if (text && !standalone && hooks.append_message) hooks.append_message(said_lines(text).c_str());
}

void post_formatted(const char *format, ...)
{
    // Formatted apart first: an argument may be message_text itself.
    char text[MESSAGE_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    const size_t length = vformat_bounded(text, sizeof text, format, ap);
    va_end(ap);
    // Cut between characters where the buffer cut it (a text that fills it
    // whole may have been longer).
    if (length == sizeof text - 1) text[whole_characters(text, length)] = '\0';
    copy_bounded(message_text, sizeof message_text, text);
    post_message(message_text);
}
