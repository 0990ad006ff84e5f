// The Background entry, until the Background window is built: it shows the
// window as it is.
#include "windows/background_window.h"

#include "app/messages.h"
#include "windows/widgets.h"

void show_background_activateCb(Widget, XtPointer, XtPointer) { raise_window(backgroundWindow); }
