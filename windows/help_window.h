// The Help window: its builder. It has no callbacks yet.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "windows/widget_table.h"

Widget create_help_window(Widget parent);
std::vector<widget_row> help_window_rows();

// The Control window's Help entries: shows the Help window with the topic of
// the entry's userData.
void help_topic_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
