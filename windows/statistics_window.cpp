// The Statistics window: the box size, the centre of mass of the box about the
// last measured pixel (user pixels and mm) and the box's minimum, maximum,
// average and standard deviation, one row each, the Close button at the lower
// right. Only the two box fields take input.
#include "windows/statistics_window.h"

#include "windows/frame.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

// Null until the window is built: the table passes the address of each handle in its row. The
// setters of windows/text_fields.cpp do nothing for a null widget, so results sent before then are
// dropped.
Widget cmass_x_pixels = nullptr, cmass_y_pixels = nullptr, cmass_x_mm = nullptr, cmass_y_mm = nullptr;
Widget stat_avg = nullptr, stat_sdev = nullptr, stat_min = nullptr, stat_max = nullptr;

namespace {

// Rows of the layout, top to bottom, and the columns of the fields.
constexpr int ROW_BOX = 8, ROW_PIXELS = 44, ROW_MM = 78, ROW_MIN = 112, ROW_MAX = 146, ROW_AVERAGE = 180,
              ROW_SDEV = 214;
// Fields are 30 high and the rows 34 apart (36 after the box size), which leaves 4 pixels between
// them. Labels take their natural height, so a fixed offset of 7 brings their text to the middle
// of the field.
constexpr int LABEL_X = 10, STATS_FIELD_X = 124, STATS_FIELD_H = 30, STATS_LABEL_DY = 7;

// Makes the row of one text field in the Statistics window. The filter is registered on the
// read-only fields too, and Motif also calls modifyVerifyCallback for XmTextFieldSetString, so it
// sees the results the program writes as well as typing.
widget_row field(const char *name, Widget *handle, widget_box box, bool editable)
{
    std::vector<widget_setting> own = {res(XmNcolumns, 8)};
    // A result field refuses typing, shows no caret and is skipped by keyboard traversal, so Tab
    // moves between the two box-size fields. XmNeditable restricts the user only; the program can
    // still set the text.
    if (!editable) {
        own.push_back(res(XmNeditable, False));
        own.push_back(res(XmNcursorPositionVisible, False));
        own.push_back(res(XmNtraversalOn, False));
    }
    return {name,         wk::text_field,
            "statWindow", nullptr,
            NO_USER_DATA, box,
            handle,       {{XmNmodifyVerifyCallback, numeric_modifyVerifyCb}},
            own};
}

// Takes the y of a row, not of the label, and adds the offset itself. Width and height stay UNSET
// so that the label sizes itself to its text.
widget_row label(const char *name, const char *text, int x, int row)
{
    return {name, wk::label, "statWindow", text, NO_USER_DATA, {x, row + STATS_LABEL_DY, UNSET, UNSET}, nullptr};
}

}  // namespace

// The "mm" row has no title because "Center of Mass:" on the row above covers both. The address of
// each handle is passed along, so a field added here needs its own variable.
std::vector<widget_row> statistics_window_rows()
{
    const int half = 70;                          // width of a coordinate field
    // 124 + 70 + 4 = 198, which is also where the second box-size field starts (124 + 74).
    const int second = STATS_FIELD_X + half + 4;  // its y partner
    const int unit_x = second + half + 6;         // "Pixels" / "mm" after them
    // 2 * 70 + 4 = 144, so a single value ends at 268, flush with the right edge of the coordinate
    // pairs (198 + 70).
    const int wide = 2 * half + 4;                // a single value
    return {
        {"veskStat", wk::dialog_shell, nullptr, "Vesk Statistics", NO_USER_DATA, {781, 339, 323, 286}, nullptr},
        {"statWindow",
         wk::top_board,
         "veskStat",
         nullptr,
         NO_USER_DATA,
         sized(323, 286),
         &statWindow,
         {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNnoResize, False),
          res(XmNmarginWidth, 0), res(XmNmarginHeight, 0), default_position(850, 472)}},
        field("cmass_y_mm", &cmass_y_mm, {second, ROW_MM, half, STATS_FIELD_H}, false),
        field("cmass_y_pixels", &cmass_y_pixels, {second, ROW_PIXELS, half, STATS_FIELD_H}, false),
        label("label49", "mm", unit_x, ROW_MM),
        label("label48", "Pixels", unit_x, ROW_PIXELS),
        field("cmass_x_mm", &cmass_x_mm, {STATS_FIELD_X, ROW_MM, half, STATS_FIELD_H}, false),
        field("cmass_x_pixels", &cmass_x_pixels, {STATS_FIELD_X, ROW_PIXELS, half, STATS_FIELD_H}, false),
        field("stat_sdev", &stat_sdev, {STATS_FIELD_X, ROW_SDEV, wide, STATS_FIELD_H}, false),
        field("stat_avg", &stat_avg, {STATS_FIELD_X, ROW_AVERAGE, wide, STATS_FIELD_H}, false),
        label("label46", "Std. Deviation:", LABEL_X, ROW_SDEV),
        label("label44", "Box Size:", LABEL_X, ROW_BOX),
        field("cmass_box_x", &cmass_box_x, {STATS_FIELD_X, ROW_BOX, 52, STATS_FIELD_H}, true),
        field("cmass_box_y", &cmass_box_y, {STATS_FIELD_X + 74, ROW_BOX, 52, STATS_FIELD_H}, true),
        label("label45", "Pixels", STATS_FIELD_X + 132, ROW_BOX),
        label("label43", "X", STATS_FIELD_X + 59, ROW_BOX),
        label("label40", "Center of Mass:", LABEL_X, ROW_PIXELS),
        {"pushButton31",
         wk::push_button,
         "statWindow",
         "Close",
         NO_USER_DATA,
         {243, 246, 70, 32},
         nullptr,
         {{XmNactivateCallback, statistics_close_activateCb}},
         {res(XmNrecomputeSize, False), res(XmNtraversalOn, False)}},
        label("label42", "Average:", LABEL_X, ROW_AVERAGE),
        label("label47", "Min:", LABEL_X, ROW_MIN),
        field("stat_min", &stat_min, {STATS_FIELD_X, ROW_MIN, wide, STATS_FIELD_H}, false),
        label("label50", "Max:", LABEL_X, ROW_MAX),
        field("stat_max", &stat_max, {STATS_FIELD_X, ROW_MAX, wide, STATS_FIELD_H}, false),
    };
}

// Follows the same order as the Settings window: the builder is started first, then the table is
// built.
Widget create_statistics_window(Widget parent)
{
    // The table uses just these five classes; there are no toggles, arrows or radio boxes here.
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmTextFieldWidgetClass, xmLabelWidgetClass, xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, statistics_window_rows());
}
