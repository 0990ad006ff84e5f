// The Help window's callbacks: the Help menu's entries choose a topic, "Close"
// hides the window.
#include "windows/help_window.h"

#include "app/messages.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <cstdio>

void help_topic_activateCb(Widget w, XtPointer, XtPointer)
{
    const unsigned long topic = static_cast<unsigned long>(widget_user_data(w));
    // One topic at a time: the others' scrolled windows are let go first.
    for (size_t i = 0; i < HELP_TOPIC_COUNT; i++)
        if (*help_topics[i].window) XtUnmanageChild(*help_topics[i].window);
    if (topic >= HELP_TOPIC_COUNT) {
        fprintf(stderr, "Bad user data.\n");
    } else if (*help_topics[topic].window) {
        XtManageChild(*help_topics[topic].window);
    }
    raise_window(vesk_helpDialog);
}

void help_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (vesk_helpDialog) XtUnmanageChild(vesk_helpDialog);
}
