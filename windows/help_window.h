// The Help window: thirteen read-only texts, one per topic, in scrolled
// windows on one spot of a bulletin board, of which the Help menu's entry
// shows one, and a "Close" button. The texts are compiled in from help/.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>
#include <vector>

#include "windows/widget_table.h"

Widget create_help_window(Widget parent);
std::vector<widget_row> help_window_rows();

// One topic: its scrolled window and text (names and the globals that keep
// them), the help/ file of its text and the font list the text is shown in.
// A topic's number is its place in the table, the userData of its Help menu
// entry.
struct help_topic {
    const char *window_name;
    const char *text_name;
    const char *file;
    Widget *window;
    Widget *text;
    int font;
};
extern const help_topic help_topics[];
extern const size_t HELP_TOPIC_COUNT;
// The text of a topic by its number, or null for a number outside the table.
const char *help_topic_text(long topic);

// The topics' scrolled windows and texts (written by the builder).
extern Widget vesk_Help_Window, control_Help_Window, magnify_Help_Window, line_Help_Window, load_Help_Window,
    save_Help_Window, histogram_Help_Window, image_header_Help_Window, predictions_Help_Window,
    statistics_Help_Window, settings_Help_Window, properties_Help_Window, background_Help_Window;
extern Widget vesk_Help_Window_Text, control_Help_Window_Text, magnify_Help_Window_Text, line_Help_Window_Text,
    load_Help_Window_Text, save_Help_Window_Text, histogram_Help_Window_Text, image_header_Help_Window_Text,
    predictions_Help_Window_Text, statistics_Help_Window_Text, settings_Help_Window_Text,
    properties_Help_Window_Text, background_Help_Window_Text;

// Inserts the string at the end of the text widget, then a newline.
void append_text_line(Widget text, const char *line);

// The Control window's Help entries: shows the Help window with the topic of
// the entry's userData.
void help_topic_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
// "Close": hides the window; the topic stays chosen inside it.
void help_close_activateCb(Widget w, XtPointer client_data, XtPointer call_data);
