// The Background window: a form with five framed groups, each under its
// caption: the operation ("Background": Display, Divide, Subtract and the
// percentage) beside the source (" File" or " Calculate"), the background
// file's directory and name, the calculation (Local or Radial), and the two
// apply buttons ("Original", "Displayed") with the Close button beside them.
#include "windows/background_window.h"

#include "windows/frame.h"
#include "windows/load_window.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

// Describes the window as one flat table and has a shared builder turn it into widgets. Each row
// gives a name, a kind, the name of its parent row, a label, user data and a place, then
// optionally a handle, callbacks and further settings; small helpers make up the settings that
// several rows share. The handles start null and go into the table by address, so callbacks that
// use them depend on the window having been built. The rows just bind callbacks defined elsewhere,
// and user data tells the two apply buttons apart, since they share one callback.
Widget bgfile_textField = nullptr, bgmode_label = nullptr, bgmode_bulletinBoard = nullptr,
       toggle_bg_Local = nullptr, sub_label = nullptr, sub_bulletinBoard = nullptr;
// Display and Radial have a null handle in their rows, so by handle they are known by elimination:
// Display when neither Divide nor Subtract is set, Radial when Local is not.
Widget toggle_div_spots = nullptr, toggle_show_spots = nullptr, toggle_bg_File = nullptr, toggle_bg_Auto = nullptr;

namespace {

// The alignment shows where a label is wider than its text. "File:" and "Directory:" are 80 wide
// at x = 10 and aligned to the end, so their text finishes near 90, just short of the text fields
// that begin at 96.
std::vector<widget_setting> aligned(unsigned char alignment, bool placeholder = false)
{
    std::vector<widget_setting> s = {res(XmNalignment, alignment)};
    if (placeholder) s.push_back(PLACEHOLDER);
    return s;
}

// The left margin holds the indicator: 17 less its 14 pixels leaves 3 before the label, so the two
// numbers change together. The table passes true for one toggle of each group, which makes
// Subtract, Calculate and Local the choices at start-up.
std::vector<widget_setting> bg_radio_toggle(bool set, bool placeholder = false)
{
    std::vector<widget_setting> s = {res(XmNindicatorSize, 14), res(XmNmarginLeft, 17),
                                     res(XmNset, set ? True : False)};
    if (placeholder) s.push_back(PLACEHOLDER);
    return s;
}

// With true, Motif clears the other toggles of the box when one is set, as the source and
// calculation boxes need. The operation box passes false, so this list leaves XmNradioBehavior out
// for it.
std::vector<widget_setting> radio_box(bool one_of_many)
{
    std::vector<widget_setting> s = {res(XmNspacing, 5), res(XmNtraversalOn, False), res(XmNborderWidth, 0)};
    if (one_of_many) s.push_back(res(XmNradioBehavior, True));
    return s;
}

// Shared by the directory, file and percentage fields. Motif runs an activate callback when Return
// is pressed in a single-line field; the percentage field adds a second callback, which sees an
// edit before it is applied.
const widget_callback next_field = {XmNactivateCallback, traverse_next_activateCb};

}  // namespace

// A row stands after the row of its parent, because Xt needs the parent widget to create a child.
// Places are relative to that parent: the file field's (96, 52) counts from the corner of its
// frame. A caption is a separate row 20 pixels above its frame (178 and 198, 310 and 330), so
// moving a group means changing both. The upper frames span 10 to 216 and 226 to 406, which leaves
// a margin of 10 in the width of 416.
std::vector<widget_row> background_window_rows()
{
    // Divide and Subtract share the value 0, so user data separates Display from the other two but
    // cannot tell those two apart; their handles can.
    constexpr long OPERATION_USER_DATA_DISPLAY = 1, OPERATION_USER_DATA_OTHER = 0;
    constexpr long SOURCE_USER_DATA_FILE = 1, SOURCE_USER_DATA_CALCULATE = 0;
    const unsigned char centre = XmALIGNMENT_CENTER, end = XmALIGNMENT_END, beginning = XmALIGNMENT_BEGINNING;
    // clang-format off
    return {
        {"veskBackground", wk::dialog_shell, nullptr, "Vesk Background", NO_USER_DATA, {750, 427, 416, 527}, nullptr},
        {"backgroundWindow", wk::top_form, "veskBackground", nullptr, NO_USER_DATA, sized(416, 527), &backgroundWindow,
         {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNnoResize, False), default_position(700, 340)}},
        {"bgfile_label", wk::label, "backgroundWindow", "Background File", NO_USER_DATA, {20, 178, UNSET, UNSET},
         &bgfile_label, {}, aligned(centre, true)},
        {"bgfile_bulletinBoard", wk::frame, "backgroundWindow", nullptr, NO_USER_DATA, {10, 198, 396, 100},
         &bgfile_bulletinBoard, {},
         {res(XmNsensitive, True), res(XmNtraversalOn, True), res(XmNresizePolicy, XmRESIZE_GROW)}},
        {"bgfile_textField", wk::text_field, "bgfile_bulletinBoard", "", NO_USER_DATA, {96, 52, 280, 30},
         &bgfile_textField, {next_field}},
        {"label32", wk::label, "bgfile_bulletinBoard", "File:", NO_USER_DATA, {10, 58, 80, UNSET}, nullptr, {},
         aligned(end, true)},
        {"bgdir_textField", wk::text_field, "bgfile_bulletinBoard", "", NO_USER_DATA, {96, 12, 280, 30},
         &bgdir_textField, {next_field}},
        {"label31", wk::label, "bgfile_bulletinBoard", "Directory:", NO_USER_DATA, {10, 18, 80, UNSET}, nullptr, {},
         aligned(end, true)},
        {"bgmode_label", wk::label, "backgroundWindow", "Background Calculation", NO_USER_DATA,
         {20, 310, UNSET, UNSET}, &bgmode_label, {}, aligned(centre, true)},
        {"bgmode_bulletinBoard", wk::frame, "backgroundWindow", nullptr, NO_USER_DATA, {10, 330, 396, 84},
         &bgmode_bulletinBoard, {}, {res(XmNtraversalOn, False), res(XmNresizePolicy, XmRESIZE_NONE)}},
        {"label37", wk::label, "bgmode_bulletinBoard", "(Symmetry about Beam Center)", NO_USER_DATA,
         {130, 48, UNSET, UNSET}, nullptr, {}, aligned(beginning, true)},
        {"label36", wk::label, "bgmode_bulletinBoard", "(Moving Average)", NO_USER_DATA, {130, 18, UNSET, UNSET},
         nullptr, {}, aligned(beginning, true)},
        {"background_radioBox2", wk::radio_box, "bgmode_bulletinBoard", nullptr, NO_USER_DATA, {10, 8, 110, 64},
         nullptr, {}, radio_box(true)},
        {"toggle_bg_Local", wk::toggle_button, "background_radioBox2", "Local", NO_USER_DATA, {}, &toggle_bg_Local, {},
         bg_radio_toggle(true, true)},
        {"toggle_bg_Global", wk::toggle_button, "background_radioBox2", "Radial", NO_USER_DATA, {}, nullptr, {},
         bg_radio_toggle(false, true)},
        {"label22", wk::label, "backgroundWindow", "Background", NO_USER_DATA, {20, 10, UNSET, UNSET}, nullptr, {},
         aligned(centre)},
        {"sub_label", wk::label, "backgroundWindow", "Source", NO_USER_DATA, {236, 10, UNSET, UNSET}, &sub_label, {},
         aligned(centre, true)},
        {"bulletinBoard7", wk::frame, "backgroundWindow", nullptr, NO_USER_DATA, {10, 30, 206, 136}, nullptr, {},
         {res(XmNtraversalOn, True), res(XmNresizePolicy, XmRESIZE_GROW)}},
        {"label35", wk::label, "bulletinBoard7", "%", NO_USER_DATA, {180, 60, UNSET, UNSET}, nullptr, {},
         aligned(beginning)},
        {"background_radioBox1", wk::radio_box, "bulletinBoard7", nullptr, NO_USER_DATA, {8, 8, 100, 110}, nullptr, {},
         radio_box(false)},
        {"toggle_show_bg", wk::toggle_button, "background_radioBox1", "Display", OPERATION_USER_DATA_DISPLAY, {},
         nullptr, {{XmNarmCallback, show_background_armCb}}, bg_radio_toggle(false)},
        {"toggle_div_spots", wk::toggle_button, "background_radioBox1", "Divide", OPERATION_USER_DATA_OTHER, {},
         &toggle_div_spots, {{XmNarmCallback, divide_background_armCb}}, bg_radio_toggle(false)},
        {"toggle_show_spots", wk::toggle_button, "background_radioBox1", "Subtract", OPERATION_USER_DATA_OTHER, {},
         &toggle_show_spots, {{XmNarmCallback, subtract_background_armCb}}, bg_radio_toggle(true)},
        {"bgfract_textField", wk::text_field, "bulletinBoard7", "", NO_USER_DATA, {116, 54, 60, 30},
         &bgfract_textField, {next_field, {XmNmodifyVerifyCallback, numeric_modifyVerifyCb}}},
        {"sub_bulletinBoard", wk::frame, "backgroundWindow", nullptr, NO_USER_DATA, {226, 30, 180, 136},
         &sub_bulletinBoard, {}, {res(XmNtraversalOn, False), res(XmNresizePolicy, XmRESIZE_GROW)}},
        {"background_radioBox", wk::radio_box, "sub_bulletinBoard", nullptr, NO_USER_DATA, {8, 8, UNSET, UNSET},
         nullptr, {}, [] {
             // The source box has no width or height in its row, unlike the other two radio boxes,
             // so it gets the shared settings plus leave to take the width its toggles need. The
             // lambda is called on the spot to build that longer list inside the table.
             std::vector<widget_setting> s = radio_box(true);
             s.push_back(res(XmNresizeWidth, True));
             return s;
         }()},
        {"toggle_bg_File", wk::toggle_button, "background_radioBox", " File", SOURCE_USER_DATA_FILE, {},
         &toggle_bg_File, {{XmNarmCallback, background_file_armCb}}, bg_radio_toggle(false, true)},
        {"toggle_bg_Auto", wk::toggle_button, "background_radioBox", " Calculate", SOURCE_USER_DATA_CALCULATE, {},
         &toggle_bg_Auto, {{XmNarmCallback, background_calculate_armCb}}, bg_radio_toggle(true, true)},
        {"pushButton20", wk::push_button, "backgroundWindow", "Close", NO_USER_DATA, {316, 456, 80, 36}, nullptr,
         {{XmNactivateCallback, background_close_activateCb}}, {res(XmNtraversalOn, False)}},
        {"label24", wk::label, "backgroundWindow", "Image", NO_USER_DATA, {120, 500, UNSET, UNSET}, nullptr, {},
         aligned(centre)},
        {"label28", wk::label, "backgroundWindow", "Apply to", NO_USER_DATA, {20, 422, UNSET, UNSET}, nullptr, {},
         aligned(centre)},
        {"bulletinBoard3", wk::frame, "backgroundWindow", nullptr, NO_USER_DATA, {10, 442, 270, 56}, nullptr, {},
         {res(XmNtraversalOn, False), res(XmNresizePolicy, XmRESIZE_GROW)}},
        {"pushButton17", wk::push_button, "bulletinBoard3", "Displayed", BACKGROUND_FROM_DISPLAYED,
         {136, 10, 110, 34}, nullptr, {{XmNactivateCallback, apply_background_activateCb}}},
        {"pushButton16", wk::push_button, "bulletinBoard3", "Original", BACKGROUND_FROM_ORIGINAL, {12, 10, 110, 34},
         nullptr, {{XmNactivateCallback, apply_background_activateCb}}},
    };
    // clang-format on
}

Widget create_background_window(Widget parent)
{
    // Written by hand, not derived from the rows, so a row of a new kind does not extend it.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmBulletinBoardWidgetClass, xmLabelWidgetClass,     xmTextFieldWidgetClass,
        xmRowColumnWidgetClass,   xmToggleButtonWidgetClass,  xmPushButtonWidgetClass};
    // The count comes from the array itself, 7 here, and follows when a class is added or removed.
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, background_window_rows());
}
