// The Help window: a bulletin board holding one scrolled, read-only text per
// topic, all on the same spot (the chosen topic's is the one managed), and a
// "Close" button below them.
#include "windows/help_window.h"

#include "common/globals.h"
#include "common/modes.h"
#include "windows/frame.h"
#include "windows/help_texts.h"
#include "windows/label_pixmaps.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

// Describes the Help window as a list of widget rows and supplies the text of each topic.
// help_topics ties a topic's number to two widget names, the addresses of two globals, a text name
// and a font. help_window_rows turns each entry into a scrolled window and a text, placed between
// the rows of the shell and board and the row of the button. The function attached to each text
// row looks its text up by number and appends it to the widget.
Widget vesk_Help_Window = nullptr, control_Help_Window = nullptr, magnify_Help_Window = nullptr,
       line_Help_Window = nullptr, load_Help_Window = nullptr, save_Help_Window = nullptr,
       histogram_Help_Window = nullptr, image_header_Help_Window = nullptr, predictions_Help_Window = nullptr,
       statistics_Help_Window = nullptr, settings_Help_Window = nullptr, properties_Help_Window = nullptr,
       background_Help_Window = nullptr;
// The texts inside the scrolled windows above, in the same topic order. Each needs a variable of
// its own because a table entry holds its address; a new topic takes one here, one above, their
// declarations in the header and an entry in help_topics.
Widget vesk_Help_Window_Text = nullptr, control_Help_Window_Text = nullptr, magnify_Help_Window_Text = nullptr,
       line_Help_Window_Text = nullptr, load_Help_Window_Text = nullptr, save_Help_Window_Text = nullptr,
       histogram_Help_Window_Text = nullptr, image_header_Help_Window_Text = nullptr,
       predictions_Help_Window_Text = nullptr, statistics_Help_Window_Text = nullptr,
       settings_Help_Window_Text = nullptr, properties_Help_Window_Text = nullptr,
       background_Help_Window_Text = nullptr;

// In the order of the Help menu's userData. The manual page is long and
// columned: it takes the fixed-width face of the long texts.
const help_topic help_topics[] = {
    {"vesk_Help_Window", "vesk_Help_Window_Text", "vesk", &vesk_Help_Window, &vesk_Help_Window_Text,
     FONT_LONG_TEXT},
    {"control_Help_Window", "control_Help_Window_Text", "control", &control_Help_Window, &control_Help_Window_Text,
     FONT_FIELD},
    {"magnify_Help_Window", "magnify_Help_Window_Text", "magnify", &magnify_Help_Window, &magnify_Help_Window_Text,
     FONT_FIELD},
    {"line_Help_Window", "line_Help_Window_Text", "line", &line_Help_Window, &line_Help_Window_Text, FONT_FIELD},
    {"load_Help_Window", "load_Help_Window_Text", "load", &load_Help_Window, &load_Help_Window_Text, FONT_FIELD},
    {"save_Help_Window", "save_Help_Window_Text", "save", &save_Help_Window, &save_Help_Window_Text, FONT_FIELD},
    {"histogram_Help_Window", "histogram_Help_Window_Text", "histogram", &histogram_Help_Window,
     &histogram_Help_Window_Text, FONT_FIELD},
    {"image_header_Help_Window", "image_header_Help_Window_Text", "image_header", &image_header_Help_Window,
     &image_header_Help_Window_Text, FONT_FIELD},
    {"predictions_Help_Window", "predictions_Help_Window_Text", "predictions", &predictions_Help_Window,
     &predictions_Help_Window_Text, FONT_FIELD},
    {"statistics_Help_Window", "statistics_Help_Window_Text", "statistics", &statistics_Help_Window,
     &statistics_Help_Window_Text, FONT_FIELD},
    {"settings_Help_Window", "settings_Help_Window_Text", "settings", &settings_Help_Window,
     &settings_Help_Window_Text, FONT_FIELD},
    {"properties_Help_Window", "properties_Help_Window_Text", "properties", &properties_Help_Window,
     &properties_Help_Window_Text, FONT_FIELD},
    {"background_Help_Window", "background_Help_Window_Text", "background", &background_Help_Window,
     &background_Help_Window_Text, FONT_FIELD},
};
// Derived from the array, so a new entry raises it without a second edit: thirteen entries make
// the valid numbers 0 to 12. The extern declarations in the header give this const and the array
// external linkage.
const size_t HELP_TOPIC_COUNT = sizeof help_topics / sizeof help_topics[0];

// Null can mean two things: the number lies outside the table, or embedded_help_text has no text
// under the entry's file name. A caller has to be ready for both, as the text rows are.
const char *help_topic_text(long topic)
{
    // The sign is tested before the cast, which makes the comparison with the size_t count one
    // between unsigned values. With thirteen topics 12 passes, while 13 and -1 return null.
    if (topic < 0 || static_cast<unsigned long>(topic) >= HELP_TOPIC_COUNT) return nullptr;
    return embedded_help_text(help_topics[topic].file);
}

void append_text_line(Widget text, const char *line)
{
    // Only null pointers end the call here; an empty string goes on and adds a bare newline.
    if (!text || !line) return;
    XmTextInsert(text, XmTextGetLastPosition(text), const_cast<char *>(line));
    // The end is asked for again because the first insertion moved it: "ab" put into an empty text
    // goes in at 0 and the newline at 2.
    XmTextInsert(text, XmTextGetLastPosition(text), const_cast<char *>("\n"));
}

namespace {

// The topic's two rows: its scrolled window, left unmanaged until the topic
// is chosen, and the text inside it, filled and shown from its start.
void add_topic_rows(std::vector<widget_row> &rows, const help_topic &topic, long number)
{
    // clang-format off
    rows.push_back({topic.window_name, wk::scrolled_window, "vesk_helpDialog", nullptr, NO_USER_DATA,
                    {10, 4, 481, 400}, topic.window, {},
                    {res(XmNscrollingPolicy, XmAPPLICATION_DEFINED), res(XmNscrollBarPlacement, XmBOTTOM_RIGHT),
                     res(XmNspacing, 4), UNMANAGED}});
    // clang-format on
    // clang-format off
    rows.push_back({topic.text_name, wk::text, topic.window_name, nullptr, NO_USER_DATA, {}, topic.text, {},
                    {res(XmNeditMode, XmMULTI_LINE_EDIT), res(XmNeditable, False), font(topic.font),
                     res(XmNwordWrap, True), res(XmNscrollHorizontal, False), then([number](Widget w) {
                         // The number is captured by value because the row keeps this function
                         // after add_topic_rows has returned and its parameters are gone.
                         const char *text = help_topic_text(number);
                         // append_text_line would do nothing on null, so a topic without a text
                         // gets an empty string and its widget holds a single newline.
                         append_text_line(w, text ? text : "");
                         XmTextShowPosition(w, 0);
                     })}});
    // clang-format on
}

}  // namespace

// Parents come before their children: shell, board, each scrolled window ahead of its text, and
// the button last, 2 + 26 + 1 = 29 rows for thirteen topics. Rows refer to their parent by name,
// so renaming a widget means changing the rows below it too.
std::vector<widget_row> help_window_rows()
{
    // clang-format off
    std::vector<widget_row> rows = {
        {"veskHelp", wk::dialog_shell, nullptr, "Vesk Help", NO_USER_DATA, {736, 121, 494, 468}, nullptr},
        {"vesk_helpDialog", wk::top_board, "veskHelp", nullptr, NO_USER_DATA, sized(514, 468), &vesk_helpDialog, {},
         {colour(XmNborderColor, "Black"), colour(XmNhighlightColor, "Black"), colour(XmNtopShadowColor, "White"),
          colour(XmNbottomShadowColor, "Gray40"), res(XmNmarginWidth, 10), res(XmNmarginHeight, 4),
          res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNdialogStyle, XmDIALOG_MODELESS), default_position(639, 289)}},
    };
    // clang-format on
    for (size_t i = 0; i < HELP_TOPIC_COUNT; i++) add_topic_rows(rows, help_topics[i], long(i));
    // clang-format off
    rows.push_back({"pushButton157", wk::push_button, "vesk_helpDialog", "Close", NO_USER_DATA, {389, 422, 58, 37},
                    nullptr, {{XmNactivateCallback, help_close_activateCb}},
                    {res(XmNalignment, XmALIGNMENT_CENTER)}});
    // clang-format on
    return rows;
}

// The pictures are made under the same condition, use_label_pixmaps equal to 1, that
// args_apply_label_pixmap tests before it uses them; the two tests must stay alike.
Widget create_help_window(Widget parent)
{
    // The label pictures exist before any window is built.
    if (use_label_pixmaps == 1) create_widget_label_pixmaps(parent);
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmScrolledWindowWidgetClass, xmLabelWidgetClass,
                                          xmPushButtonWidgetClass};
    // Runs before the rows are built because it registers the compound string converters. The
    // count comes from the array, so a class can be added to the list alone.
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, help_window_rows());
}
