// The Save window: the directory and file fields at the top (they stretch with
// the window), the framed "Window" and "Format" radio boxes side by side below
// them, and "Apply" and "Close" at the bottom.
#include "windows/save_window.h"

#include "common/modes.h"
#include "windows/frame.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

// Null until the window is built; the format rows carry the addresses of these handles. The three
// source toggles have no handle, and their rows pass nullptr.
Widget toggle_saveascii = nullptr, toggle_savebinary = nullptr, toggle_saveps = nullptr, toggle_savetiff = nullptr,
       toggle_savejpeg = nullptr;

namespace {

// Places inside the form (the window's own design): fields at 40 and 80, the
// frames below them, the buttons at the bottom.
constexpr int SAVE_FIELD_X = 88, SAVE_FIELD_H = 30, SAVE_FIELD_W = 369 - SAVE_FIELD_X - 10;
// A title is 24 high, so it ends at 116 + 24 = 140, exactly where its frame begins.
constexpr int TITLE_Y = 116, FRAME_Y = 140;
// The frames cover x from 24 to 174 and from 196 to 346, which leaves a gap of 22 between them
// inside the 369-wide form.
constexpr int SOURCE_X = 24, FORMAT_X = 196, SAVE_FRAME_W = 150;
// Each height holds its radio box, placed 8 down: 8 + 69 = 77 of 90 for three toggles, and 8 + 117
// = 125 of 138 for five. Another toggle needs a taller frame.
constexpr int SOURCE_H = 90, FORMAT_H = 138;
// The buttons hang below the taller of the two frames: 140 + 138 + 6 = 284, ending at 318. If the
// source frame became the taller one, this would have to follow it.
constexpr int BUTTON_Y = FRAME_Y + FORMAT_H + 6, BUTTON_W = 55, BUTTON_H = 34;

// A radio box keeps its height (resizeHeight False): room for its toggles.
constexpr int TOGGLE_H = 21, TOGGLE_SPACING = 3;
// There is one gap fewer than there are toggles: three give 63 + 6 = 69, five give 105 + 12 = 117.
// The count must be at least 1. TOGGLE_SPACING has to equal the XmNspacing in radio_style, which
// writes its 3 separately.
constexpr int radio_height(int toggles) { return toggles * TOGGLE_H + (toggles - 1) * TOGGLE_SPACING; }

std::vector<widget_setting> title_style()
{
    return {res(XmNalignment, XmALIGNMENT_CENTER), res(XmNrecomputeSize, True), res(XmNmarginHeight, 4)};
}

// Aligned to the end, so that the text stands against its field: the label runs from 4 to 84 and
// the field starts at 88.
std::vector<widget_setting> field_label_style()
{
    return {res(XmNalignment, XmALIGNMENT_END), res(XmNrecomputeSize, True), res(XmNmarginHeight, 4)};
}

std::vector<widget_setting> save_frame_style()
{
    return {res(XmNborderWidth, 0), res(XmNresizePolicy, XmRESIZE_GROW)};
}

// With XmNresizeHeight False the box does not grow for its toggles, so the height given by
// radio_height must be enough. The zero margin height is why that sum counts toggles and gaps
// alone.
std::vector<widget_setting> radio_style()
{
    return {res(XmNisHomogeneous, False), res(XmNborderWidth, 0),      res(XmNtraversalOn, False),
            res(XmNresizeWidth, True),    res(XmNresizeHeight, False), res(XmNmarginWidth, 0),
            res(XmNmarginHeight, 0),      res(XmNradioBehavior, True), res(XmNspacing, 3)};
}

// A source or format toggle; only " Image" and " Ascii" recompute their size.
std::vector<widget_setting> toggle_style(Boolean set, bool recompute = false)
{
    // The left margin of 17 makes room for the 14-pixel indicator; change the two together.
    std::vector<widget_setting> s = {res(XmNtraversalOn, False), res(XmNhighlightThickness, 0),
                                     res(XmNmarginHeight, 2),    res(XmNmarginLeft, 17),
                                     res(XmNindicatorSize, 14),  res(XmNset, set)};
    if (recompute) s.push_back(res(XmNrecomputeSize, True));
    return s;
}

// One callback serves all three sources; the userData in the row (SAVE_FROM_IMAGE and so on) tells
// them apart. The formats work the same way.
const std::vector<widget_callback> source_callbacks = {{XmNarmCallback, savewindow_armCb}};
const std::vector<widget_callback> format_callbacks = {{XmNarmCallback, saveformat_armCb}};
// Return in either field runs this callback; the save itself is tied to the "Apply" button.
const std::vector<widget_callback> field_callbacks = {{XmNactivateCallback, traverse_next_activateCb}};

}  // namespace

// The window starts with " Image" and " Postscript" set, one toggle in each box. Setting them here
// runs no arm callback, so the stored source and format must start out the same.
std::vector<widget_row> save_window_rows()
{
    // The " Binary" row needs one more entry than toggle_style gives, so its list is made before
    // the table.
    std::vector<widget_setting> binary = toggle_style(False);
    binary.push_back(PLACEHOLDER);
    // clang-format off
    return {
        {"veskSave", wk::dialog_shell, nullptr, "Vesk Save", NO_USER_DATA, {112, 145, 369, 330}, nullptr},
        {"saveWindow", wk::top_form, "veskSave", nullptr, NO_USER_DATA, sized(369, 350), &saveWindow_form, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNnoResize, False), default_position(806, 360)}},
        {"pushButton21", wk::push_button, "saveWindow", "Close", NO_USER_DATA,
         {369 - SOURCE_X - BUTTON_W - 40, BUTTON_Y, BUTTON_W, BUTTON_H}, nullptr,
         {{XmNactivateCallback, save_close_activateCb}}, {res(XmNtraversalOn, False)}},
        {"label27", wk::label, "saveWindow", "Window", NO_USER_DATA, {SOURCE_X, TITLE_Y, SAVE_FRAME_W, 24}, nullptr, {},
         title_style()},
        {"label29", wk::label, "saveWindow", "Format", NO_USER_DATA, {FORMAT_X, TITLE_Y, SAVE_FRAME_W, 24}, nullptr, {},
         title_style()},
        {"bulletinBoard4", wk::frame, "saveWindow", nullptr, NO_USER_DATA, {SOURCE_X, FRAME_Y, SAVE_FRAME_W, SOURCE_H},
         nullptr, {}, save_frame_style()},
        {"savewindow_radioBox", wk::radio_box, "bulletinBoard4", nullptr, NO_USER_DATA, {20, 8, UNSET, radio_height(3)},
         nullptr, {}, radio_style()},
        {"toggle_saveimage", wk::toggle_button, "savewindow_radioBox", " Image", SAVE_FROM_IMAGE, {}, nullptr,
         source_callbacks, toggle_style(True, true)},
        {"toggle_savemagnify", wk::toggle_button, "savewindow_radioBox", " Magnify", SAVE_FROM_MAGNIFY, {}, nullptr,
         source_callbacks, toggle_style(False)},
        {"toggle_saveline", wk::toggle_button, "savewindow_radioBox", " Line", SAVE_FROM_LINE, {}, nullptr,
         source_callbacks, toggle_style(False)},
        {"bulletinBoard5", wk::frame, "saveWindow", nullptr, NO_USER_DATA, {FORMAT_X, FRAME_Y, SAVE_FRAME_W, FORMAT_H},
         nullptr, {}, save_frame_style()},
        {"saveformat_radioBox", wk::radio_box, "bulletinBoard5", nullptr, NO_USER_DATA, {20, 8, UNSET, radio_height(5)},
         nullptr, {}, radio_style()},
        {"toggle_saveascii", wk::toggle_button, "saveformat_radioBox", " Ascii", SAVE_ASCII, {}, &toggle_saveascii,
         format_callbacks, toggle_style(False, true)},
        {"toggle_savebinary", wk::toggle_button, "saveformat_radioBox", " Binary", SAVE_SMV, {}, &toggle_savebinary,
         format_callbacks, binary},
        {"toggle_saveps", wk::toggle_button, "saveformat_radioBox", " Postscript", SAVE_POSTSCRIPT, {},
         &toggle_saveps, format_callbacks, toggle_style(True)},
        {"toggle_savetiff", wk::toggle_button, "saveformat_radioBox", " Tiff", SAVE_TIFF, {}, &toggle_savetiff,
         format_callbacks, toggle_style(False)},
        {"toggle_savejpeg", wk::toggle_button, "saveformat_radioBox", " Jpeg", SAVE_JPEG, {}, &toggle_savejpeg,
         format_callbacks, toggle_style(False)},
        {"label26", wk::label, "saveWindow", "File:", NO_USER_DATA, {4, 80, SAVE_FIELD_X - 8, SAVE_FIELD_H}, nullptr, {},
         field_label_style()},
        {"label25", wk::label, "saveWindow", "Directory:", NO_USER_DATA, {4, 40, SAVE_FIELD_X - 8, SAVE_FIELD_H}, nullptr, {},
         field_label_style()},
        {"savedir_textField", wk::text_field, "saveWindow", "", NO_USER_DATA, {SAVE_FIELD_X, 40, SAVE_FIELD_W, SAVE_FIELD_H},
         &savedir_textField, field_callbacks},
        {"pushButton18", wk::push_button, "saveWindow", "Apply", NO_USER_DATA,
         {SOURCE_X + 40, BUTTON_Y, BUTTON_W, BUTTON_H}, nullptr, {{XmNactivateCallback, savewindow}},
         {res(XmNtraversalOn, False)}},
        {"savefile_textField", wk::text_field, "saveWindow", "", NO_USER_DATA, {SAVE_FIELD_X, 80, SAVE_FIELD_W, SAVE_FIELD_H},
         &savefile_textField, field_callbacks},
    };
    // clang-format on
}

// The two fields follow the form's width, keeping their places from the top.
std::vector<widget_link> save_window_links()
{
    std::vector<widget_link> links;
    for (const char *field : {"savedir_textField", "savefile_textField"}) {
        // Attached on both sides, a field is as wide as the form less 88 and 10. At 369 that is
        // 271, the same as SAVE_FIELD_W.
        links.push_back(link_value(field, XmNleftAttachment, XmATTACH_FORM));
        links.push_back(link_value(field, XmNrightAttachment, XmATTACH_FORM));
        // The fifth letter tells the fields apart: 'd' in "savedir_textField", 'f' in
        // "savefile_textField". The offsets repeat the y positions in the rows, so a renamed or
        // moved field needs a change here as well.
        links.push_back(link_value(field, XmNtopOffset, field[4] == 'd' ? 40 : 80));
        links.push_back(link_value(field, XmNleftOffset, SAVE_FIELD_X));
        links.push_back(link_value(field, XmNrightOffset, 10));
    }
    return links;
}

Widget create_save_window(Widget parent)
{
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass,   xmBulletinBoardWidgetClass, xmPushButtonWidgetClass,   xmLabelWidgetClass,
        xmBulletinBoardWidgetClass, xmRowColumnWidgetClass,     xmToggleButtonWidgetClass, xmTextFieldWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // The links find their fields by name, so those names must match rows in the table.
    return build_widget_table(parent, save_window_rows(), save_window_links());
}
