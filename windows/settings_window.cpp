// The Settings window: three value rows (distance, pixel size, wavelength)
// with their units and Fix toggles under the "Fix" heading, the two-theta
// frame, the beam-centre frame with its arrows set as a cross, and at the
// bottom the display switches and "Close". A table of widget rows in creation
// order, built by the one loop.
#include "windows/settings_window.h"

#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

namespace {

using settings = std::vector<widget_setting>;

// Framing boards: etched, growing with their children, without a border colour.
settings settings_frame_style()
{
    return {omit(XmNborderColor), colour(XmNbottomShadowColor, "Gray65"), res(XmNresizePolicy, XmRESIZE_GROW)};
}

// The toggles with an indicator square: the Fix toggles (no label) and the
// display switches (with one, closer margins).
settings settings_check_style(bool fix)
{
    // Both kinds of toggle start unset and share the 16-pixel square indicator. With a spacing of
    // 0 the left margin of 24 decides where a label begins, which leaves 8 pixels between the
    // square and the text. Only the vertical margins depend on fix: 9 and 10 around a Fix toggle
    // against 3 and 4 around a display switch, so a Fix toggle is 12 pixels taller for the same
    // content.
    return {res(XmNindicatorType, XmN_OF_MANY),
            res(XmNindicatorOn, True),
            res(XmNindicatorSize, 16),
            res(XmNfillOnSelect, True),
            res(XmNset, False),
            res(XmNspacing, 0),
            res(XmNalignment, XmALIGNMENT_BEGINNING),
            res(XmNmarginWidth, 0),
            res(XmNmarginHeight, 2),
            res(XmNmarginLeft, 24),
            res(XmNmarginTop, fix ? 9 : 3),
            res(XmNmarginBottom, fix ? 10 : 4)};
}

// Style of the two boxes that hold a pair of radio toggles, the two-theta direction and the
// beam-centre units. The box lays out its toggles itself, which is why their rows give a width of
// 68 but leave position and height UNSET.
settings settings_radio_box_style()
{
    // With both resize resources off the box keeps the 72 by 52 pixels of its table row instead of
    // shrinking or growing around its toggles, so what stands beside it in the frame is not
    // overlapped.
    return {res(XmNisHomogeneous, False),
            res(XmNborderWidth, 0),
            res(XmNresizeWidth, False),
            res(XmNresizeHeight, False),
            res(XmNmarginWidth, 0),
            res(XmNmarginHeight, 0),
            res(XmNspacing, 3)};
}

// The set argument is the state at creation. The table passes true for exactly one toggle of each
// pair, "Horiz." and "pixels", so each radio box comes up with one choice made; a change of
// default has to swap both rows of the pair.
settings settings_radio_toggle_style(bool set)
{
    return {res(XmNmarginHeight, 2), res(XmNindicatorSize, 14), res(XmNset, set)};
}

// Used for the down, right and left arrows. The up arrow has no style in its row because
// XmARROW_UP is Motif's default direction.
settings arrow_style(unsigned char direction) { return {res(XmNarrowDirection, direction)}; }

// Columns and rows of the layout.
constexpr int FIX_X = 300;              // the column of Fix toggles
// The index is the row number that row_label_box and unit_box take, so title, field, unit and Fix
// toggle of one value move together when its entry changes. The pitch of 34 is the field height of
// 30 plus a gap of 4.
constexpr int ROW_Y[3] = {26, 60, 94};  // distance, pixel size, wavelength
// A field covers x 112 to 232. The two-theta field uses the same column, converted to the
// coordinates of its frame.
constexpr int SETTINGS_FIELD_X = 112, SETTINGS_FIELD_W = 120, SETTINGS_FIELD_H = 30;
// Four pixels right of the fields' end at 232. The unit labels are 56 wide and end at 292, which
// leaves 8 pixels before the Fix column at 300.
constexpr int UNIT_X = 236;
// The boards keep their children out of a 10-pixel margin (they move anything
// placed closer to the edge inwards), so the labels in front of the fields
// start there; labels sit on their field's middle line.
constexpr int BOARD_MARGIN = 10;
// A label is 24 high and a field 30, so a label starts (30 - 24) / 2 = 3 pixels below the top of
// its field to share its middle line.
constexpr int LABEL_H = 24, SETTINGS_LABEL_DY = (SETTINGS_FIELD_H - LABEL_H) / 2;
// 112 - 2 - 10 = 100: a title runs from the margin at 10 to 110 and, being right-aligned, ends 2
// pixels before its field.
constexpr int ROW_LABEL_W = SETTINGS_FIELD_X - 2 - BOARD_MARGIN;
// The beam-centre fields inside their frame, X above Y.
constexpr int BEAM_FIELD_X = 34, BEAM_FIELD_W = 94, BEAM_ROW_Y[2] = {10, 48};
// The same rule inside the frame: 34 - 2 - 10 = 22, so "X:" and "Y:" cover x 10 to 32 and stop 2
// pixels before the field.
constexpr int BEAM_LABEL_W = BEAM_FIELD_X - 2 - BOARD_MARGIN;

// Row titles, units and the beam centre's "X:"/"Y:" with their fields.
widget_box row_label_box(int row) { return {BOARD_MARGIN, ROW_Y[row] + SETTINGS_LABEL_DY, ROW_LABEL_W, LABEL_H}; }
// Row 2 gives {236, 97, 56, 24}. The table also derives the place of the lone "." label from this
// box, 19 pixels in and 10 above its top, so the dot follows when the wavelength row is moved.
widget_box unit_box(int row) { return {UNIT_X, ROW_Y[row] + SETTINGS_LABEL_DY, 56, LABEL_H}; }
// The coordinates are relative to the beam-centre frame, not to the window. Both fields end at x
// 128, 8 pixels before the left arrow of the cross at 136.
widget_box beam_field_box(int row) { return {BEAM_FIELD_X, BEAM_ROW_Y[row], BEAM_FIELD_W, SETTINGS_FIELD_H}; }
// Row 0 is X and row 1 is Y, as in beam_field_box; both must be given the same row for label and
// field to line up.
widget_box beam_label_box(int row)
{
    // For row 1 this is {10, 48 + 3, 22, 24}, again in the frame's own coordinates.
    return {BOARD_MARGIN, BEAM_ROW_Y[row] + SETTINGS_LABEL_DY, BEAM_LABEL_W, LABEL_H};
}
// Each frame has a heading 22 pixels high that ends at the frame's top edge. The two-theta heading
// starts at 146 - 22 = 124, exactly where the wavelength field (94 + 30) ends, so that row cannot
// move down without moving THETA_Y. The beam-centre frame is 92 high and ends at 342, 12 pixels
// above the first line of display switches at 354.
constexpr int THETA_Y = 146, BEAM_Y = 250;  // the two frames
// 8 + 345 = 353 leaves the same 8 pixels free at the right edge of the 361-pixel window as at the
// left.
constexpr int SETTINGS_FRAME_X = 8, SETTINGS_FRAME_W = 345;

}  // namespace

// Rows name their parent by its widget name, so a parent stands before its children and a renamed
// one must be renamed in every child row. Children of the two frames use frame coordinates. User
// data carries the choice to callbacks shared by several widgets: 0 and 1 for the toggles of a
// radio pair, and for the arrows 0 up or right, 1 down or left. Each arrow registers one callback
// for both arm and disarm, because its repeat has to start with the press and end with the
// release. Every text field here also gets numeric_entry_filter.
std::vector<widget_row> settings_window_rows()
{
    // Converts the window's Fix column to frame coordinates: 300 - 8 - 2 = 290. The unit label and
    // the field of two-theta subtract the same 10, so they line up with the rows above the frame.
    const int in_frame_fix = FIX_X - SETTINGS_FRAME_X - 2;
    // clang-format off
    return {
        {"veskSetting", wk::dialog_shell, nullptr, "Vesk Settings", NO_USER_DATA, {162, 154, 361, 422}, nullptr},
        {"settingWindow", wk::top_board, "veskSetting", nullptr, NO_USER_DATA, sized(361, 422), &settingWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNnoResize, False), default_position(740, 260)}},
        {"label65", wk::label, "settingWindow", "2-Theta", NO_USER_DATA, {SETTINGS_FRAME_X, THETA_Y - 22, 70, 22}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"bulletinBoard6", wk::frame, "settingWindow", nullptr, NO_USER_DATA, {SETTINGS_FRAME_X, THETA_Y, SETTINGS_FRAME_W, 70},
         nullptr, {}, settings_frame_style()},
        {"fixsettingstoggleButton5", wk::toggle_button, "bulletinBoard6", "", NO_USER_DATA, {in_frame_fix, 12},
         &fixsettingstoggleButton5, {on_arm(fix_twotheta_armCb)}, settings_check_style(true)},
        {"label62", wk::label, "bulletinBoard6", "( deg )", NO_USER_DATA, {UNIT_X - SETTINGS_FRAME_X - 2, 20, 56, 22},
         nullptr, {}, label_style(XmALIGNMENT_BEGINNING)},
        {"theta_textField", wk::text_field, "bulletinBoard6", "", NO_USER_DATA,
         {SETTINGS_FIELD_X - SETTINGS_FRAME_X - 2, 16, SETTINGS_FIELD_W, SETTINGS_FIELD_H}, &theta_textField,
         {on_activate(twotheta_activateCb), numeric_entry_filter}},
        {"twotheta_radioBox", wk::radio_box, "bulletinBoard6", nullptr, NO_USER_DATA, {12, 8, 72, 52}, nullptr, {},
         settings_radio_box_style()},
        {"twotheta_horiz_toggleButton", wk::toggle_button, "twotheta_radioBox", "Horiz.", 0, {UNSET, UNSET, 68, UNSET},
         &twotheta_horiz_toggleButton, {on_arm(twotheta_direction_armCb)}, settings_radio_toggle_style(true)},
        {"twotheta_vert_toggleButton", wk::toggle_button, "twotheta_radioBox", "Vert.", 1, {UNSET, UNSET, 68, UNSET},
         &twotheta_vert_toggleButton, {on_arm(twotheta_direction_armCb)}, settings_radio_toggle_style(false)},
        {"label63", wk::label, "settingWindow", "Fix", NO_USER_DATA, {FIX_X - 8, 4, 44, 22}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"fixsettingstoggleButton3", wk::toggle_button, "settingWindow", "", NO_USER_DATA, {FIX_X, ROW_Y[2] - 4},
         &fixsettingstoggleButton3, {on_arm(fix_wavelength_armCb)}, settings_check_style(true)},
        {"fixsettingstoggleButton2", wk::toggle_button, "settingWindow", "", NO_USER_DATA, {FIX_X, ROW_Y[1] - 4},
         &fixsettingstoggleButton2, {on_arm(fix_pixelsize_armCb)}, settings_check_style(true)},
        {"fixsettingstoggleButton1", wk::toggle_button, "settingWindow", "", NO_USER_DATA, {FIX_X, ROW_Y[0] - 4},
         &fixsettingstoggleButton1, {on_arm(fix_distance_armCb)}, settings_check_style(true)},
        {"smallspotstoggleButton", wk::toggle_button, "settingWindow", "Small Spots", NO_USER_DATA, {6, 354},
         &smallspotstoggleButton, {on_arm(small_spots_armCb)}, settings_check_style(false)},
        {"weakdatatoggleButton", wk::toggle_button, "settingWindow", "Weak Data", NO_USER_DATA, {150, 354},
         &weakdatatoggleButton, {on_arm(weak_data_armCb)}, settings_check_style(false)},
        {"fixsettingstoggleButton", wk::toggle_button, "settingWindow", "Fix Contrast", NO_USER_DATA, {6, 384},
         &fixsettingstoggleButton, {on_arm(fix_contrast_armCb)}, settings_check_style(false)},
        {"pushButton19", wk::push_button, "settingWindow", "Close", NO_USER_DATA, {278, 384, 70, 30}, nullptr,
         {on_activate(settings_close_activateCb)}, {res(XmNtraversalOn, False)}},
        {"label17", wk::label, "settingWindow", ".", NO_USER_DATA, {UNIT_X + 19, unit_box(2).y - 10, 10, 14}, nullptr, {},
         {res(XmNrecomputeSize, False), res(XmNmarginHeight, 0), res(XmNalignment, XmALIGNMENT_BEGINNING)}},
        {"label14", wk::label, "settingWindow", "( mm )", NO_USER_DATA, unit_box(0), nullptr, {},
         label_style(XmALIGNMENT_BEGINNING)},
        {"label15", wk::label, "settingWindow", "( mm )", NO_USER_DATA, unit_box(1), nullptr, {},
         label_style(XmALIGNMENT_BEGINNING)},
        {"label16", wk::label, "settingWindow", "( A )", NO_USER_DATA, unit_box(2), nullptr, {},
         label_style(XmALIGNMENT_BEGINNING)},
        {"pixelsize_textField", wk::text_field, "settingWindow", "", NO_USER_DATA,
         {SETTINGS_FIELD_X, ROW_Y[1], SETTINGS_FIELD_W, SETTINGS_FIELD_H}, &pixelsize_textField, {on_activate(pixelsize_activateCb), numeric_entry_filter}},
        {"label8", wk::label, "settingWindow", "Pixel Size:", NO_USER_DATA, row_label_box(1), nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"label13", wk::label, "settingWindow", "Beam Center", NO_USER_DATA, {SETTINGS_FRAME_X, BEAM_Y - 22, SETTINGS_FRAME_W, 22},
         nullptr, {}, label_style(XmALIGNMENT_CENTER)},
        {"bulletinBoard", wk::frame, "settingWindow", nullptr, NO_USER_DATA, {SETTINGS_FRAME_X, BEAM_Y, SETTINGS_FRAME_W, 92}, nullptr,
         {}, settings_frame_style()},
        {"fixsettingstoggleButton4", wk::toggle_button, "bulletinBoard", "", NO_USER_DATA, {in_frame_fix, 24},
         &fixsettingstoggleButton4, {on_arm(fix_beam_center_armCb)}, settings_check_style(true)},
        {"magnify_radioBox2", wk::radio_box, "bulletinBoard", nullptr, NO_USER_DATA, {208, 18, 72, 52}, nullptr, {},
         settings_radio_box_style()},
        {"toggle_beam_center_mm", wk::toggle_button, "magnify_radioBox2", "mm", 0, {UNSET, UNSET, 68, UNSET},
         &toggle_beam_center_mm, {on_arm(beam_center_units_armCb)}, settings_radio_toggle_style(false)},
        {"toggle_beam_center_pixels", wk::toggle_button, "magnify_radioBox2", "pixels", 1, {UNSET, UNSET, 68, UNSET},
         &toggle_beam_center_pixels, {on_arm(beam_center_units_armCb)}, settings_radio_toggle_style(true)},
        {"beam_x_textField", wk::text_field, "bulletinBoard", "", NO_USER_DATA, beam_field_box(0),
         &beam_x_textField, {on_activate(beam_x_activateCb), numeric_entry_filter}},
        {"beam_y_textField", wk::text_field, "bulletinBoard", "", NO_USER_DATA, beam_field_box(1),
         &beam_y_textField, {on_activate(beam_y_activateCb), numeric_entry_filter}},
        {"arrowButton4", wk::arrow_button, "bulletinBoard", nullptr, 1, {158, 58, 22, 22}, nullptr,
         {on_arm(beam_y_arrow_armCb), {XmNdisarmCallback, beam_y_arrow_armCb}}, arrow_style(XmARROW_DOWN)},
        {"arrowButton3", wk::arrow_button, "bulletinBoard", nullptr, 0, {180, 35, 22, 22}, nullptr,
         {on_arm(beam_x_arrow_armCb), {XmNdisarmCallback, beam_x_arrow_armCb}}, arrow_style(XmARROW_RIGHT)},
        {"arrowButton5", wk::arrow_button, "bulletinBoard", nullptr, 0, {158, 12, 22, 22}, nullptr,
         {on_arm(beam_y_arrow_armCb), {XmNdisarmCallback, beam_y_arrow_armCb}}},
        {"arrowButton2", wk::arrow_button, "bulletinBoard", nullptr, 1, {136, 35, 22, 22}, nullptr,
         {on_arm(beam_x_arrow_armCb), {XmNdisarmCallback, beam_x_arrow_armCb}}, arrow_style(XmARROW_LEFT)},
        {"label12", wk::label, "bulletinBoard", "Y:", NO_USER_DATA, beam_label_box(1), nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"label10", wk::label, "bulletinBoard", "X:", NO_USER_DATA, beam_label_box(0), nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"wavelength_textField", wk::text_field, "settingWindow", "", NO_USER_DATA,
         {SETTINGS_FIELD_X, ROW_Y[2], SETTINGS_FIELD_W, SETTINGS_FIELD_H}, &wavelength_textField,
         {on_activate(wavelength_activateCb), numeric_entry_filter}},
        {"label9", wk::label, "settingWindow", "Wavelength:", NO_USER_DATA, row_label_box(2), nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"distance_textField", wk::text_field, "settingWindow", "", NO_USER_DATA,
         {SETTINGS_FIELD_X, ROW_Y[0], SETTINGS_FIELD_W, SETTINGS_FIELD_H}, &distance_textField, {on_activate(distance_activateCb), numeric_entry_filter}},
        {"label11", wk::label, "settingWindow", "Distance:", NO_USER_DATA, row_label_box(0), nullptr, {},
         label_style(XmALIGNMENT_END)},
    };
    // clang-format on
}

// Two steps in a fixed order: the builder is started with the parent and the widget classes, then
// the table is built under that same parent. The handles named in the rows are meant for use only
// after this has run.
Widget create_settings_window(Widget parent)
{
    // The Motif classes that the kinds of widget in the table draw on; the radio boxes are
    // RowColumn widgets. A row of a new kind may need its class added here.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmBulletinBoardWidgetClass, xmLabelWidgetClass,      xmToggleButtonWidgetClass,
        xmTextFieldWidgetClass,   xmRowColumnWidgetClass,     xmPushButtonWidgetClass, xmArrowButtonWidgetClass};
    // The count comes from the array itself, 8 at present, so a class can be added or removed
    // without touching this call.
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, settings_window_rows());
}
