// The X event handlers that display initialisation registers, as one table:
// which widget (through the global that holds it once its window is built),
// which events, which handler. A new handler is one more row here; the handler
// itself is declared by its window's header and defined in that window's
// app/<window>_callbacks.cpp.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>

struct event_binding {
    Widget *widget;
    EventMask mask;
    XtEventHandler handler;
};

// Registered in this order (no client data, not for non-maskable events).
constexpr size_t DISPLAY_EVENT_HANDLER_COUNT = 37;
extern const event_binding display_event_handlers[DISPLAY_EVENT_HANDLER_COUNT];

// Registers the rows whose widget exists (windows not built are skipped).
void add_event_handlers(const event_binding *table, size_t count);
