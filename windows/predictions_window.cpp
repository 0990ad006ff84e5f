// The Predictions window: three framed groups at fixed places in a bulletin
// board ("Automatic Peak Search", "Manual Peak Picking", "Spot Info"), the
// "Show Predictions" switch and "Close". Nothing follows a resize.
#include "windows/predictions_window.h"

#include "windows/frame.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

// Lays out the Predictions window as a table of rows and hands that table to the shared widget
// builder. Small style functions produce the resource lists the rows use, and pixel constants with
// two row formulas give most of the positions in the search group. A row names its parent by
// string, and may carry a number as user data, the address of a handle variable, and its
// callbacks. The handles here start as null and appear by address in the rows of the H, K, L, X
// and Y fields, so code using them has to run after the window is built.
Widget h_textField = nullptr, k_textField = nullptr, l_textField = nullptr, hkl_x_textField = nullptr,
       hkl_y_textField = nullptr;

namespace {

// The window's styles: the resources each kind of row adds to its kind's look.
std::vector<widget_setting> pred_label_style(unsigned char alignment)
{
    // With XmNrecomputeSize False a label keeps the box its row gives it when its text changes.
    // Shrunk to fit its text, it would leave the alignment nothing to act on, and the
    // right-aligned labels would no longer end beside their fields.
    return {res(XmNalignment, alignment), res(XmNrecomputeSize, False), res(XmNmarginHeight, 4)};
}
// Used for the three group titles and for the one-letter H, K, L, X and Y labels. Like the list
// below, it is built once at program start and copied into each row that names it.
const std::vector<widget_setting> centred = pred_label_style(XmALIGNMENT_CENTER);
// XmALIGNMENT_END puts the text against the right edge of the label, which is the edge facing the
// entry field or switch of the same row.
const std::vector<widget_setting> right_aligned = pred_label_style(XmALIGNMENT_END);

// Style of the search and picking frames. The Spot Info frame does not use it: that row has its
// own list, which omits the border colour and sets no border width.
std::vector<widget_setting> pred_frame_style()
{
    // XmRESIZE_GROW lets the board become larger when its children need room but does not let it
    // shrink below the size it has.
    return {res(XmNborderWidth, 0), res(XmNresizePolicy, XmRESIZE_GROW)};
}

// Style of a stand-alone on/off switch; the argument is its state at creation. The left margin of
// 24 holds the 16-pixel indicator. Fast Peak Search and Avoid Zero Pixels start on, Ignore Ice
// Rings and Show Predictions start off. Setting XmNset at creation runs no callback, so program
// state that mirrors a switch has to start with the same value.
std::vector<widget_setting> switch_style(Boolean set)
{
    // clang-format off
    return {res(XmNhighlightThickness, 0), res(XmNalignment, XmALIGNMENT_BEGINNING), res(XmNmarginWidth, 0),
            res(XmNmarginHeight, 2),       res(XmNmarginLeft, 24),  res(XmNmarginTop, 3),
            res(XmNmarginBottom, 4),       res(XmNindicatorSize, 16), res(XmNspacing, 0),
            res(XmNset, set)};
    // clang-format on
}

std::vector<widget_setting> number_field() { return {res(XmNsensitive, True)}; }

// Only the down arrow needs a resource, because a Motif arrow button points up by default. Both
// arrows of a pair share one callback, and their rows tell them apart by user data: 0 for up, 1
// for down. Direction and user data must therefore be changed together.
std::vector<widget_setting> arrow(bool down)
{
    if (down) return {res(XmNarrowDirection, XmARROW_DOWN)};
    return {};
}

// Style of a toggle inside a radio box. In each box exactly one row passes True, "Spot Info" in
// the first and "mm" in the second, so each group starts with one choice made.
std::vector<widget_setting> pred_radio_toggle(Boolean set, bool spot_action)
{
    std::vector<widget_setting> s = {res(XmNhighlightThickness, 0), res(XmNmarginHeight, 2),
                                     res(XmNindicatorSize, 14), res(XmNset, set)};
    // True for the Add Peaks, Spot Info and Remove Peaks toggles, false for the mm and pixels
    // pair.
    if (spot_action) {
        // Keeps the toggle out of keyboard traversal, so Tab and the arrow keys do not stop on it.
        s.push_back(res(XmNtraversalOn, False));
        s.push_back(res(XmNmarginLeft, 17));
    }
    return s;
}

// Joins two resource lists, the second after the first. The one use adds XmNrecomputeSize to the
// "Spot Info" toggle, a resource the radio toggle style does not set, so no resource appears twice
// in the result.
std::vector<widget_setting> with(std::vector<widget_setting> a, const std::vector<widget_setting> &b)
{
    // The first list was taken by value, so this extends a private copy and leaves the caller's
    // list as it was.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Return in a number field, and its keystroke filter.
const std::vector<widget_callback> number_field_callbacks = {{XmNactivateCallback, pred_field_noop_activateCb},
                                                             {XmNmodifyVerifyCallback, numeric_modifyVerifyCb}};

// Places inside the window (left to the window's own design): a column of
// rows in each frame, labels right-aligned against their fields.
constexpr int PRED_FRAME_X = 10, PRED_FRAME_W = 303;
// Labels start at x 5 and end at 145, leaving 5 pixels before the fields at 150; the fields end at
// 228.
constexpr int PRED_LABEL_W = 140, PRED_FIELD_X = 150, PRED_FIELD_W = 78, ROW_H = 30;
// Up arrows cover 234 to 256 and down arrows 258 to 280, both 22 wide, which stays inside the
// 303-pixel frame.
constexpr int ARROW_UP_X = 234, ARROW_DOWN_X = 258;
// Each frame's title is 24 high and starts 26 above it, so a frame's y must leave that room: here
// the title covers 8 to 32. The height has to hold seven rows, the last being the Find Peaks
// button from 222 to 256.
constexpr int SEARCH_Y = 34, SEARCH_H = 266;
// The search frame ends at 300, and this group's title covers 304 to 328.
constexpr int PICKING_Y = 330, PICKING_H = 100;
// The picking frame ends at 430 and this title covers 436 to 460. The switch and the Close button
// are placed from the bottom of this frame, 562: the switch at 572, Close from 610 to 644, within
// the board's height of 676. Raising either constant pushes both down.
constexpr int INFO_Y = 462, INFO_H = 100;

widget_box row_label(int y) { return {5, y, PRED_LABEL_W, ROW_H}; }

}  // namespace

// Each parent's row stands before the rows of its children, an order to keep when adding one. The
// toggles have empty boxes because their radio box places them. Their user data need not follow
// their order: Add Peaks is 1, Spot Info 3, Remove Peaks 2, so reordering rows must not renumber
// them. XmNarmCallback runs on the press, before the toggle's XmNset changes, so those callbacks
// cannot rely on reading the new state from the widget.
std::vector<widget_row> predictions_window_rows()
{
    // The extra 4 centres a 22-pixel arrow on a 30-pixel row: (30 - 22) / 2 = 4. Row 2 gives 12 +
    // 70 + 4 = 86, against 82 for its field.
    const auto arrow_row = [](int row) { return 12 + 35 * row + 4; };
    // Rows are 35 apart and 30 high, which leaves a gap of 5. Rows 0 to 2 are number fields with
    // arrows, 3 to 5 switches, and 6 the Find Peaks button, at y 222.
    const auto search_row = [](int row) { return 12 + 35 * row; };
    // clang-format off
    return {
        {"veskPred", wk::dialog_shell, nullptr, "Vesk Predictions", NO_USER_DATA, {73, 64, 323, 646}, nullptr},
        {"predWindow", wk::top_board, "veskPred", nullptr, NO_USER_DATA, sized(323, 676), &predWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNnoResize, False), default_position(786, 265)}},
        {"label57", wk::label, "predWindow", "Spot Info", NO_USER_DATA, {PRED_FRAME_X, INFO_Y - 26, PRED_FRAME_W, 24},
         nullptr, {}, centred},
        {"label56", wk::label, "predWindow", "Manual Peak Picking", NO_USER_DATA,
         {PRED_FRAME_X, PICKING_Y - 26, PRED_FRAME_W, 24}, nullptr, {}, centred},
        {"label55", wk::label, "predWindow", "Automatic Peak Search", NO_USER_DATA,
         {PRED_FRAME_X, SEARCH_Y - 26, PRED_FRAME_W, 24}, nullptr, {}, centred},
        {"bulletinBoard10", wk::frame, "predWindow", nullptr, NO_USER_DATA, {PRED_FRAME_X, SEARCH_Y, PRED_FRAME_W, SEARCH_H},
         nullptr, {}, pred_frame_style()},
        {"arrowButton11", wk::arrow_button, "bulletinBoard10", nullptr, 1, {ARROW_DOWN_X, arrow_row(2), 22, 22},
         nullptr, {{XmNactivateCallback, min_spacing_arrow_activateCb}}, arrow(true)},
        {"arrowButton10", wk::arrow_button, "bulletinBoard10", nullptr, 0, {ARROW_UP_X, arrow_row(2), 22, 22},
         nullptr, {{XmNactivateCallback, min_spacing_arrow_activateCb}}, arrow(false)},
        {"textField_dps_minspacing", wk::text_field, "bulletinBoard10", "", 1, {PRED_FIELD_X, search_row(2), PRED_FIELD_W, ROW_H},
         &textField_dps_minspacing, number_field_callbacks, number_field()},
        {"ignoreIcetoggleButton", wk::toggle_button, "bulletinBoard10", "", NO_USER_DATA,
         {PRED_FIELD_X, search_row(3), 44, ROW_H}, &ignoreIcetoggleButton, {}, switch_style(False)},
        {"fastpeaksearchtoggleButton", wk::toggle_button, "bulletinBoard10", "", NO_USER_DATA,
         {PRED_FIELD_X, search_row(4), 44, ROW_H}, &fastpeaksearchtoggleButton, {}, switch_style(True)},
        {"label62", wk::label, "bulletinBoard10", "Fast Peak Search:", NO_USER_DATA, row_label(search_row(4)),
         nullptr, {}, right_aligned},
        {"avoidzeropixeltoggleButton", wk::toggle_button, "bulletinBoard10", "", NO_USER_DATA,
         {PRED_FIELD_X, search_row(5), 44, ROW_H}, &avoidzeropixeltoggleButton, {}, switch_style(True)},
        {"label63", wk::label, "bulletinBoard10", "Avoid Zero Pixels:", NO_USER_DATA, row_label(search_row(5)),
         nullptr, {}, right_aligned},
        {"label61", wk::label, "bulletinBoard10", "Ignore Ice Rings:", NO_USER_DATA, row_label(search_row(3)),
         nullptr, {}, right_aligned},
        {"label60", wk::label, "bulletinBoard10", "Min. Spot Spacing:", NO_USER_DATA, row_label(search_row(2)),
         nullptr, {}, right_aligned},
        {"label59", wk::label, "bulletinBoard10", "Min. I/Sigma:", NO_USER_DATA, row_label(search_row(1)), nullptr,
         {}, right_aligned},
        {"label58", wk::label, "bulletinBoard10", "Max. # of Spots:", NO_USER_DATA, row_label(search_row(0)),
         nullptr, {}, right_aligned},
        {"pushButton34", wk::push_button, "bulletinBoard10", "Find Peaks", NO_USER_DATA,
         {(PRED_FRAME_W - 100) / 2, search_row(6), 100, 34}, nullptr, {{XmNactivateCallback, find_peaks_activateCb}},
         {res(XmNtraversalOn, False)}},
        {"arrowButton7", wk::arrow_button, "bulletinBoard10", nullptr, 1, {ARROW_DOWN_X, arrow_row(1), 22, 22},
         nullptr, {{XmNactivateCallback, min_isigma_arrow_activateCb}}, arrow(true)},
        {"arrowButton6", wk::arrow_button, "bulletinBoard10", nullptr, 0, {ARROW_UP_X, arrow_row(1), 22, 22},
         nullptr, {{XmNactivateCallback, min_isigma_arrow_activateCb}}, arrow(false)},
        {"arrowButton9", wk::arrow_button, "bulletinBoard10", nullptr, 1, {ARROW_DOWN_X, arrow_row(0), 22, 22},
         nullptr, {{XmNactivateCallback, max_spots_arrow_activateCb}}, arrow(true)},
        {"arrowButton8", wk::arrow_button, "bulletinBoard10", nullptr, 0, {ARROW_UP_X, arrow_row(0), 22, 22},
         nullptr, {{XmNactivateCallback, max_spots_arrow_activateCb}}, arrow(false)},
        {"textField_dps_isigma", wk::text_field, "bulletinBoard10", "", 1, {PRED_FIELD_X, search_row(1), PRED_FIELD_W, ROW_H},
         &textField_dps_isigma, number_field_callbacks, number_field()},
        {"textField_dps_nspots", wk::text_field, "bulletinBoard10", "", 1, {PRED_FIELD_X, search_row(0), PRED_FIELD_W, ROW_H},
         &textField_dps_nspots, number_field_callbacks, number_field()},
        {"bulletinBoard9", wk::frame, "predWindow", nullptr, NO_USER_DATA, {PRED_FRAME_X, PICKING_Y, PRED_FRAME_W, PICKING_H},
         nullptr, {}, pred_frame_style()},
        {"savewindow_radioBox2", wk::radio_box, "bulletinBoard9", nullptr, NO_USER_DATA, {80, 6, 160, 86},
         nullptr, {},
         {res(XmNisHomogeneous, False), res(XmNborderWidth, 0), res(XmNtraversalOn, False),
          res(XmNresizeWidth, True), res(XmNresizeHeight, False), res(XmNmarginWidth, 0),
          res(XmNmarginHeight, 0), res(XmNspacing, 8), res(XmNradioBehavior, True)}},
        {"toggle_savemagnify1", wk::toggle_button, "savewindow_radioBox2", " Add Peaks", 1, {}, nullptr,
         {{XmNarmCallback, spotaction_armCb}}, pred_radio_toggle(False, true)},
        {"toggle_saveimage1", wk::toggle_button, "savewindow_radioBox2", " Spot Info", 3, {}, nullptr,
         {{XmNarmCallback, spotaction_armCb}}, with(pred_radio_toggle(True, true), {res(XmNrecomputeSize, True)})},
        {"toggle_saveline1", wk::toggle_button, "savewindow_radioBox2", " Remove Peaks", 2, {}, nullptr,
         {{XmNarmCallback, spotaction_armCb}}, pred_radio_toggle(False, true)},
        {"spotInfo_bulletinBoard", wk::frame, "predWindow", nullptr, NO_USER_DATA,
         {PRED_FRAME_X, INFO_Y, PRED_FRAME_W, INFO_H}, nullptr, {},
         {omit(XmNborderColor), res(XmNsensitive, True), res(XmNresizePolicy, XmRESIZE_GROW)}},
        {"l_textField", wk::text_field, "spotInfo_bulletinBoard", "", 3, {216, 10, 60, ROW_H}, &l_textField,
         number_field_callbacks, number_field()},
        {"label54", wk::label, "spotInfo_bulletinBoard", "L:", NO_USER_DATA, {192, 10, 22, ROW_H}, nullptr, {},
         centred},
        {"k_textField", wk::text_field, "spotInfo_bulletinBoard", "", 2, {122, 10, 60, ROW_H}, &k_textField,
         number_field_callbacks, number_field()},
        {"label53", wk::label, "spotInfo_bulletinBoard", "K:", NO_USER_DATA, {98, 10, 22, ROW_H}, nullptr, {},
         centred},
        {"h_textField", wk::text_field, "spotInfo_bulletinBoard", "", 1, {28, 10, 60, ROW_H}, &h_textField,
         number_field_callbacks, number_field()},
        {"label41", wk::label, "spotInfo_bulletinBoard", "H:", NO_USER_DATA, {4, 10, 22, ROW_H}, nullptr, {},
         centred},
        {"hkl_radioBox1", wk::radio_box, "spotInfo_bulletinBoard", nullptr, NO_USER_DATA, {212, 46, 84, 50},
         nullptr, {},
         {res(XmNisHomogeneous, False), res(XmNborderWidth, 0), res(XmNresizeWidth, False),
          res(XmNresizeHeight, False), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0), res(XmNspacing, 3)}},
        {"toggleButton27", wk::toggle_button, "hkl_radioBox1", "mm", 0, {}, nullptr,
         {{XmNarmCallback, spot_units_armCb}}, pred_radio_toggle(True, false)},
        {"toggleButton28", wk::toggle_button, "hkl_radioBox1", "pixels", 1, {}, nullptr,
         {{XmNarmCallback, spot_units_armCb}}, pred_radio_toggle(False, false)},
        {"hkl_x_textField", wk::text_field, "spotInfo_bulletinBoard", "", NO_USER_DATA, {28, 56, 80, ROW_H},
         &hkl_x_textField, {{XmNactivateCallback, hkl_x_activateCb}, {XmNmodifyVerifyCallback, numeric_modifyVerifyCb}}},
        {"hkl_y_textField", wk::text_field, "spotInfo_bulletinBoard", "", NO_USER_DATA, {122, 56, 80, ROW_H},
         &hkl_y_textField, {{XmNactivateCallback, hkl_y_activateCb}, {XmNmodifyVerifyCallback, numeric_modifyVerifyCb}}},
        {"label51", wk::label, "spotInfo_bulletinBoard", "Y:", NO_USER_DATA, {108, 56, 14, ROW_H}, nullptr, {},
         centred},
        {"label52", wk::label, "spotInfo_bulletinBoard", "X:", NO_USER_DATA, {4, 56, 22, ROW_H}, nullptr, {},
         centred},
        {"showPredtoggleButton", wk::toggle_button, "predWindow", "Show Predictions", NO_USER_DATA,
         {PRED_FRAME_X, INFO_Y + INFO_H + 10, 200, ROW_H}, &showPredtoggleButton,
         {{XmNarmCallback, show_predictions_armCb}}, switch_style(False)},
        {"pushButton29", wk::push_button, "predWindow", "Close", NO_USER_DATA,
         {(323 - 55) / 2, INFO_Y + INFO_H + 48, 55, 34}, nullptr,
         {{XmNactivateCallback, predictions_close_activateCb}}, {res(XmNtraversalOn, False)}},
    };
    // clang-format on
}

Widget create_predictions_window(Widget parent)
{
    // Names the widget classes the rows rely on; a row of a new kind calls for its class here.
    // RowColumn serves the radio boxes, and the bulletin board serves both the window and its
    // frames.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass,   xmBulletinBoardWidgetClass, xmLabelWidgetClass,
        xmBulletinBoardWidgetClass, xmArrowButtonWidgetClass,   xmTextFieldWidgetClass,
        xmPushButtonWidgetClass,    xmRowColumnWidgetClass,     xmToggleButtonWidgetClass};
    // The count is computed from the array, nine entries now, so it follows any addition to the
    // list. This call comes before the table is built, with the same parent.
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, predictions_window_rows());
}
