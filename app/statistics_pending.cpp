// The Statistics entry, until the Statistics window is built: it shows the
// window as it is.
#include "windows/statistics_window.h"

#include "app/messages.h"
#include "windows/widgets.h"

void show_statistics_window_activateCb(Widget, XtPointer, XtPointer) { raise_window(statWindow); }
