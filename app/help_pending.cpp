// The Help entries, until the Help window is built: they show the window as
// it is.
#include "windows/help_window.h"

#include "app/messages.h"
#include "windows/widgets.h"

void help_topic_activateCb(Widget, XtPointer, XtPointer) { raise_window(vesk_helpDialog); }
