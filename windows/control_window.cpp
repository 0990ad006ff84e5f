// The Control window: a form with the zoom, colour, contrast and Magnify
// controls at fixed places, the message area that grows with the window, the
// "Working..." field at its foot and the menu bar across its top.
#include "windows/control_window.h"

#include "common/display_state.h"
#include "common/modes.h"
#include "windows/background_window.h"
#include "windows/frame.h"
#include "windows/help_window.h"
#include "windows/image_window.h"
#include "windows/info_window.h"
#include "windows/settings_window.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

namespace {

// Every toggle of the window: the indicator's size; the colour toggles and
// Invert show their indicator as a check box.
std::vector<widget_setting> toggle_look(bool set, std::vector<widget_setting> more = {})
{
    // XmNset gives the state the toggle is created with. Callers pass either a constant or a
    // comparison with the current display state, so the value is fixed when the row is made and
    // does not follow later changes.
    std::vector<widget_setting> s = {res(XmNindicatorSize, 14), res(XmNset, set ? True : False)};
    // The extra settings go after the two common ones in the order given: row_toggle() passes
    // three and gets five back, or six with the placeholder.
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

// The toggles in a row (zoom and magnification): tight, so that a row fits
// the window's width.
std::vector<widget_setting> row_toggle(bool set, bool placeholder = false)
{
    // The magnification box is 273 wide. Less a margin of 2 at both ends and 7 gaps of 1, 262
    // pixels remain for eight toggles, or just under 33 apiece. The indicator's 14, the spacing of
    // 2 and a margin of 1 on both sides use 18 of these, which leaves some 14 for the digits.
    // Wider values here would push the last toggles out of the box, whose size is fixed.
    std::vector<widget_setting> s =
        toggle_look(set, {res(XmNspacing, 2), res(XmNmarginWidth, 1), res(XmNmarginHeight, 1)});
    // The seven numbered magnification toggles ask for this; the blank eighth and the four zoom
    // toggles do not.
    if (placeholder) s.push_back(PLACEHOLDER);
    return s;
}

// The boxes of toggles. A row of toggles packs each at its own width, so that
// the eight magnification factors fit across the window.
std::vector<widget_setting> radio_box_look(unsigned char orientation, bool homogeneous)
{
    // XmPACK_COLUMN gives the toggles of an upright box equal cells, sized by the largest. With
    // both resize settings False the box keeps the size in its row whatever its toggles need, so
    // adding a toggle means enlarging the box by hand. In the colour box, 72 high, the margins
    // take 4 and the two gaps 2, which leaves 22 for each of the three toggles. Radio behaviour is
    // not set here: the Magnify box adds it in its own row.
    return {res(XmNorientation, orientation),
            res(XmNisHomogeneous, homogeneous ? True : False),
            res(XmNpacking, orientation == XmHORIZONTAL ? XmPACK_TIGHT : XmPACK_COLUMN),
            res(XmNborderWidth, 1),
            res(XmNresizeWidth, False),
            res(XmNresizeHeight, False),
            res(XmNmarginWidth, 2),
            res(XmNmarginHeight, 2),
            res(XmNspacing, 1)};
}

// The look of a heading inside the Help menu. The margins are zero but for 2 pixels on the left,
// so the heading starts further left than the entries below it, whose labels begin with two
// blanks. XmNrecomputeSize False keeps the label from resizing itself to its text, so the height
// of 30 given in the row is not undone by a change of label.
std::vector<widget_setting> section_look()
{
    // clang-format off
    return {res(XmNalignment, XmALIGNMENT_BEGINNING), res(XmNmarginLeft, 2),   res(XmNmarginRight, 0),
            res(XmNmarginTop, 0),                     res(XmNmarginBottom, 0), res(XmNmarginWidth, 0),
            res(XmNmarginHeight, 0),                  res(XmNrecomputeSize, False)};
    // clang-format on
}

// The menu bar and its menus, created between the magnify-mode toggles and
// the zoom toggles.
std::vector<widget_row> menu_rows()
{
    // Shared by the four cascades on the bar, to give them the same height. The Histogram cascade
    // sits inside the View menu and does without it.
    const std::vector<widget_setting> cascade = {res(XmNmarginHeight, 4)};
    // One callback serves the thirteen topics, so an entry is identified by the topic number in
    // its user data and not by a callback of its own.
    const widget_callback help = {XmNactivateCallback, help_topic_activateCb};
    // Makes a heading row. It has no callback and no user data, and of its place just the height
    // is given: the menu pane, a row-column, puts its children below one another in the order of
    // the rows, so a heading belongs directly before its entries.
    auto section = [](const char *name, const char *label) {
        return widget_row{name,          wk::section_label,         "pulldownMenu", label,
                          NO_USER_DATA,  {UNSET, UNSET, UNSET, 30}, nullptr,        {},
                          section_look()};
    };
    // Makes an entry row; the settings column is left out and so stays empty. The numbers run from
    // 0 for Vesk to 12 for Background in menu order, but they are written out and not counted, so
    // an entry can be moved without changing its topic. The callback is captured by reference,
    // which holds because the lambda is used up before menu_rows() returns.
    auto topic = [&help](const char *name, const char *label, long topic_number) {
        return widget_row{name, wk::push_button, "pulldownMenu", label, topic_number, {}, nullptr, {help}};
    };
    // clang-format off
    return {
        {"control_menuBar", wk::menu_bar, "controlWindow", nullptr, NO_USER_DATA, {0, 0, UNSET, 31}, nullptr, {},
         {res(XmNmarginWidth, 0), res(XmNmarginHeight, 0), res(XmNresizeWidth, False), res(XmNresizeHeight, False)}},
        {"controlhelpButton", wk::cascade_button, "control_menuBar", "Help", NO_USER_DATA, {}, nullptr, {}, cascade},
        {"pulldownMenu", wk::pulldown_menu, "control_menuBar", nullptr, NO_USER_DATA, {}, nullptr},
        section("label49", "Vesk"),
        topic("pushButton4", "  Vesk", 0),
        topic("pushButton2", "  Control", 1),
        topic("pushButton23", "  Magnify", 2),
        topic("pushButton24", "  Line", 3),
        section("label50", "File"),
        topic("pushButton25", "  Load", 4),
        topic("pushButton33", "  Save", 5),
        section("label51", "View"),
        topic("pushButton26", "  Histogram", 6),
        topic("pushButton104", "  Image Header", 7),
        topic("pushButton102", "  Predictions", 8),
        topic("pushButton123", "  Statistics", 9),
        section("label52", "Edit"),
        topic("pushButton124", "  Settings", 10),
        topic("pushButton125", "  Properties", 11),
        topic("pushButton133", "  Background", 12),

        {"cascadeButton", wk::cascade_button, "control_menuBar", "File", NO_USER_DATA, {}, nullptr, {}, cascade},
        {"pulldownMenu1", wk::pulldown_menu, "control_menuBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"fileLoadButton", wk::push_button, "pulldownMenu1", "Load...", NO_USER_DATA, {}, &fileLoadButton,
         {{XmNactivateCallback, show_load_window_activateCb}}},
        {"fileSaveButton", wk::push_button, "pulldownMenu1", "Save...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_save_window_activateCb}}},
        {"separator", wk::separator, "pulldownMenu1", nullptr, NO_USER_DATA, {}, nullptr},
        {"pushButton14", wk::push_button, "pulldownMenu1", "Exit...", 2, {}, nullptr,
         {{XmNactivateCallback, exit_activateCb}}},

        {"cascadeButton1", wk::cascade_button, "control_menuBar", "View", NO_USER_DATA, {}, nullptr, {}, cascade},
        {"pulldownMenu2", wk::pulldown_menu, "control_menuBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"cascadeButton2", wk::menu_cascade, "pulldownMenu2", "Histogram", NO_USER_DATA, {}, nullptr},
        {"pulldownMenu3", wk::pulldown_menu, "pulldownMenu2", nullptr, NO_USER_DATA, {}, nullptr},
        {"pushButton15", wk::push_button, "pulldownMenu3", "Image", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, histogram_image_activateCb}}},
        {"pushButton5", wk::push_button, "pulldownMenu3", "Magnify", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, histogram_magnify_activateCb}}},
        {"pushButton27", wk::push_button, "pulldownMenu2", "Image Header...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, image_header_activateCb}}},
        {"pushButton30", wk::push_button, "pulldownMenu2", "Predictions...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_predictions_window_activateCb}}},
        {"pushButton32", wk::push_button, "pulldownMenu2", "Statistics...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_statistics_window_activateCb}}},

        {"cascadeButton3", wk::cascade_button, "control_menuBar", "Edit", NO_USER_DATA, {}, nullptr, {}, cascade},
        {"pulldownMenu4", wk::pulldown_menu, "control_menuBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"pushButton13", wk::push_button, "pulldownMenu4", "Settings...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_settings_activateCb}}},
        {"pushButton7", wk::push_button, "pulldownMenu4", "Properties...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_properties_activateCb}}},
        {"pushButton6", wk::push_button, "pulldownMenu4", "Background...", NO_USER_DATA, {}, nullptr,
         {{XmNactivateCallback, show_background_activateCb}}},
    };
    // clang-format on
}

// Adds the rows at the end in their given order, which matters because a parent's row has to stay
// ahead of its children's. The list is taken by value, so a braced list or the result of
// menu_rows() can be passed directly.
void append(std::vector<widget_row> &rows, std::vector<widget_row> more)
{
    // The loop variable is a plain reference so that each row can be moved out; with a const one,
    // std::move would quietly copy the row and its vectors.
    for (widget_row &r : more) rows.push_back(std::move(r));
}

}  // namespace

// Joins three runs of rows: the controls, the menu bar, then the zoom toggles. Controls have fixed
// places in the form, apart from those that control_window_links() attaches to its edges. The
// colour toggles and Invert take their first state from color_scheme and invert_colors at this
// call, so both must hold their start-up values before the window is built. The size 289 by 509
// stands in the shell's row and again in the form's, and the two have to agree.
std::vector<widget_row> control_window_rows()
{
    // Motif runs an arm callback when the button is pressed, before the release that settles the
    // toggle's value. A callback bound this way therefore cannot take the new choice from XmNset;
    // the user data in the row says which toggle it was.
    const widget_callback arm_zoom = {XmNarmCallback, image_zoom_armCb};
    const widget_callback arm_mode = {XmNarmCallback, magnify_mode_armCb};
    // The numbers in these rows are codes and not factors, and they do not follow the order on
    // screen: 4, 8, 16, 32 and 64 carry 0 to 4, while 1 and 2, which stand first, carry 5 and 6.
    // The blank toggle has 7. Renumbering them by position would change what the callback
    // receives.
    const widget_callback arm_factor = {XmNarmCallback, magnification_armCb};
    const widget_callback arm_scheme = {XmNarmCallback, colormap_armCb};
    // Bound to activation despite the callback's name, so it runs when the popup entry is chosen.
    // Both entries share it and differ in their user data.
    const widget_callback fix = {XmNactivateCallback, fix_contrast_armCb};
    // Motif calls this before an edit reaches the field, which is where a character can still be
    // refused. It also runs when the program sets the text, so strings written into the two
    // contrast fields pass through it as well.
    const widget_callback numeric = {XmNmodifyVerifyCallback, numeric_modifyVerifyCb};
    const widget_setting check_box = res(XmNindicatorOn, True);
    // Asks for the round or diamond radio indicator on the three Magnify toggles outright, in
    // place of leaving the choice to the box.
    const widget_setting one_of_many = res(XmNindicatorType, XmONE_OF_MANY);

    // clang-format off
    std::vector<widget_row> rows = {
        {"veskControl", wk::dialog_shell, nullptr, "Vesk Control", NO_USER_DATA, {377, 59, 289, 509}, nullptr},
        {"controlWindow", wk::top_form, "veskControl", nullptr, NO_USER_DATA, sized(289, 509), &controlWindow, {},
         {res(XmNmarginWidth, 0), res(XmNmarginHeight, 0), res(XmNautoUnmanage, False),
          res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW), default_position(914, 31)}},

        {"magnification_label", wk::label, "controlWindow", "Magnification", NO_USER_DATA, {8, 286}, nullptr},
        {"scale_label1", wk::label, "controlWindow", "Colormap", NO_USER_DATA, {8, 66}, nullptr},
        {"bulletinBoard8", wk::frame, "controlWindow", nullptr, NO_USER_DATA, {8, 166, 84, 26}, nullptr, {},
         {res(XmNborderWidth, 1), res(XmNshadowThickness, 0), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0)}},
        {"toggle_invert", wk::toggle_button, "bulletinBoard8", "Invert", NO_USER_DATA, {2, 1}, &toggle_invert,
         {{XmNarmCallback, invert_armCb}, {XmNdisarmCallback, invert_disarmCb}},
         toggle_look(invert_colors != 0, {check_box})},
        {"veskworking_text", wk::text_field, "controlWindow", nullptr, NO_USER_DATA, {10, UNSET, 160, UNSET},
         &veskworking_text, {},
         {res(XmNeditable, False), res(XmNshadowThickness, 0), font(FONT_LABEL), colour(XmNbackground, "Papaya Whip"),
          res(XmNcursorPositionVisible, False), res(XmNtraversalOn, False)}},
        {"scrolledWindow", wk::scrolled_window, "controlWindow", nullptr, NO_USER_DATA, {}, nullptr, {},
         {res(XmNscrollingPolicy, XmAPPLICATION_DEFINED), omit(XmNtopShadowColor), omit(XmNbottomShadowColor),
          omit(XmNborderColor), omit(XmNhighlightColor), omit(XmNborderWidth), omit(XmNshadowThickness)}},
        {"textwindow", wk::text, "scrolledWindow", nullptr, NO_USER_DATA, {}, &textwindow, {},
         {res(XmNeditMode, XmMULTI_LINE_EDIT), res(XmNeditable, False), res(XmNwordWrap, True),
          res(XmNscrollHorizontal, False), res(XmNcursorPositionVisible, False), then(style_parent_scroll_bars)}},
        {"cmin_textField", wk::text_field, "controlWindow", nullptr, NO_USER_DATA, {194, 226, 88, UNSET},
         &cmin_textField,
         {{XmNactivateCallback, cmin_activateCb}, numeric}},
        {"magnify_radioBox1", wk::radio_box, "controlWindow", nullptr, NO_USER_DATA, {8, 84, 86, 72}, nullptr, {},
         radio_box_look(XmVERTICAL, false)},
        {"toggleButton_Color_Gray", wk::toggle_button, "magnify_radioBox1", "Gray", SCHEME_GRAY, {},
         &toggleButton_Color_Gray, {arm_scheme}, toggle_look(color_scheme == SCHEME_GRAY, {check_box})},
        {"toggleButton_Color_Heat", wk::toggle_button, "magnify_radioBox1", "Heat", SCHEME_HEAT, {},
         &toggleButton_Color_Heat, {arm_scheme}, toggle_look(color_scheme == SCHEME_HEAT, {check_box})},
        {"toggleButton_Color_Rainbow", wk::toggle_button, "magnify_radioBox1", "Rainbow", SCHEME_RAINBOW, {},
         &toggleButton_Color_Rainbow, {arm_scheme}, toggle_look(color_scheme == SCHEME_RAINBOW, {check_box})},
        {"cmax_textField", wk::text_field, "controlWindow", "", NO_USER_DATA, {194, 66, 88, UNSET}, &cmax_textField,
         {{XmNactivateCallback, cmax_activateCb}, numeric}},
        {"color_drawingArea", wk::drawing_area, "controlWindow", nullptr, NO_USER_DATA, {104, 66, 80, 187},
         &color_drawingArea, {{XmNexposeCallback, color_dA_exposeCallback}},
         {res(XmNresizePolicy, XmRESIZE_NONE), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0),
          res(XmNborderWidth, 1), colour(XmNborderColor, "Black")}},
        {"popupMenu", wk::popup_menu, "color_drawingArea", nullptr, NO_USER_DATA, {}, nullptr, {},
         {posted_by(post_popup_menu)}},
        {"pushButton10", wk::push_button, "popupMenu", "Fix Contrast ", FIX_CONTRAST_ON, {}, nullptr, {fix}},
        {"pushButton11", wk::push_button, "popupMenu", "Auto ", FIX_CONTRAST_AUTO, {}, nullptr, {fix}},
        {"contrast_slider", wk::scale, "controlWindow", nullptr, NO_USER_DATA, {224, 102, UNSET, 120}, &contrast_slider,
         {{XmNvalueChangedCallback, contrast_valueChangedCb}, {XmNdragCallback, contrast_dragCb}},
         {res(XmNorientation, XmVERTICAL), res(XmNprocessingDirection, XmMAX_ON_TOP), res(XmNshowValue, False),
          res(XmNscaleWidth, 19), res(XmNshadowThickness, 2), res(XmNborderWidth, 0)}},
        {"magnification_radioBox", wk::radio_box, "controlWindow", nullptr, NO_USER_DATA, {8, 303, 273, 24},
         &magnification_radioBox,
         {}, radio_box_look(XmHORIZONTAL, true)},
        {"toggleButton_Magnification_1", wk::toggle_button, "magnification_radioBox", "1 ", 5, {},
         &toggleButton_Magnification_1, {arm_factor}, row_toggle(false, true)},
        {"toggleButton_Magnification_2", wk::toggle_button, "magnification_radioBox", "2 ", 6, {},
         &toggleButton_Magnification_2, {arm_factor}, row_toggle(false, true)},
        {"toggleButton_Magnification_4", wk::toggle_button, "magnification_radioBox", "4 ", 0, {},
         &toggleButton_Magnification_4, {arm_factor}, row_toggle(false, true)},
        {"toggleButton_Magnification_8", wk::toggle_button, "magnification_radioBox", "8 ", 1, {},
         &toggleButton_Magnification_8, {arm_factor}, row_toggle(true, true)},
        {"toggleButton_Magnification_16", wk::toggle_button, "magnification_radioBox", "16", 2, {},
         &toggleButton_Magnification_16, {arm_factor}, row_toggle(false, true)},
        {"toggleButton_Magnification_32", wk::toggle_button, "magnification_radioBox", "32", 3, {},
         &toggleButton_Magnification_32, {arm_factor}, row_toggle(false, true)},
        {"toggleButton_Magnification_64", wk::toggle_button, "magnification_radioBox", "64", 4, {},
         &toggleButton_Magnification_64, {arm_factor}, row_toggle(false, true)},
        // Its label is a blank, which has no picture: shown as a blank string,
        // since a picture label without a picture leaves the toolkit's shared
        // drawing context clipped and cuts the labels of the toggles beside it.
        {"toggleButton_Magnification_128", wk::toggle_button, "magnification_radioBox", " ", 7, {},
         &toggleButton_Magnification_128, {arm_factor},
         [] {
             // Unlike its seven neighbours this toggle starts from the list without the
             // placeholder and leaves out the font list. It still takes its share of the box's
             // width, so it counts in the sum that row_toggle() has to meet.
             std::vector<widget_setting> s = row_toggle(false);
             s.push_back(omit(XmNfontList));
             return s;
         }()},
        {"label", wk::label, "controlWindow", "Magnify", NO_USER_DATA, {8, 198}, nullptr},
        {"magnify_radioBox", wk::radio_box, "controlWindow", nullptr, NO_USER_DATA, {8, 216, 86, 72}, nullptr, {},
         [] {
             // The shared look leaves radio behaviour out, so it is added here. With
             // XmNradioAlwaysOne a click on the toggle that is already set leaves it set, so one
             // of 3-D, Pixels and Values stays chosen, beginning with Pixels.
             std::vector<widget_setting> s = radio_box_look(XmVERTICAL, false);
             s.push_back(res(XmNradioBehavior, True));
             s.push_back(res(XmNradioAlwaysOne, True));
             return s;
         }()},
        {"toggle_pixels1", wk::toggle_button, "magnify_radioBox", "3-D", MAGNIFY_CHOICE_3D, {}, nullptr,
         {arm_mode}, toggle_look(false, {one_of_many})},
        {"toggle_pixels", wk::toggle_button, "magnify_radioBox", "Pixels", MAGNIFY_CHOICE_PIXELS, {}, nullptr,
         {arm_mode}, toggle_look(true, {one_of_many})},
        {"toggle_values", wk::toggle_button, "magnify_radioBox", "Values", MAGNIFY_CHOICE_VALUES, {}, nullptr,
         {arm_mode}, toggle_look(false, {one_of_many})},
    };
    // clang-format on
    append(rows, menu_rows());
    // clang-format off
    append(rows, {
        {"scale_label", wk::label, "controlWindow", "Scale", NO_USER_DATA, {8, 38}, nullptr},
        {"scale_radioBox", wk::radio_box, "controlWindow", nullptr, NO_USER_DATA, {52, 34, 229, 24}, nullptr, {},
         radio_box_look(XmHORIZONTAL, true)},
        {"pushButton0", wk::toggle_button, "scale_radioBox", "25%", ZOOM_QUARTER, {}, &scale_quarter_toggle, {arm_zoom},
         row_toggle(false)},
        {"pushButton1", wk::toggle_button, "scale_radioBox", "50%", ZOOM_HALF, {}, &scale_half_toggle, {arm_zoom},
         row_toggle(false)},
        {"pushButton", wk::toggle_button, "scale_radioBox", "100%", ZOOM_FULL, {}, &scale_full_toggle, {arm_zoom},
         row_toggle(false)},
        {"pushButton3", wk::toggle_button, "scale_radioBox", "Auto", ZOOM_FIT, {}, &scale_fit_toggle, {arm_zoom},
         row_toggle(true)},
    });
    // clang-format on
    return rows;
}

// Settings that need the whole table: a link names its widget, and a widget link its target too,
// by row name, so renaming a row means renaming it here. The cascades need this because their rows
// stand before those of the menus they open, and the menu widget does not exist yet when the
// cascade is created.
std::vector<widget_link> control_window_links()
{
    // The magnification box ends at 303 + 24 plus its two border lines, 329, so a top offset of
    // 331 starts the message area 2 pixels below it. At the initial height of 509 the area reaches
    // down to 487, about 156 pixels, and the 22 below are left for the working field. Since both
    // its top and bottom are attached, a window 100 pixels taller gives the area all 100. Controls
    // added under the magnification row need a larger top offset.
    return {
        // The working field sits at the foot, the message area grows with the
        // window, the menu bar spans it.
        link_value("veskworking_text", XmNbottomAttachment, XmATTACH_FORM),
        link_value("veskworking_text", XmNbottomOffset, 1),
        link_value("veskworking_text", XmNleftAttachment, XmATTACH_FORM),
        link_value("veskworking_text", XmNleftOffset, 10),
        link_value("scrolledWindow", XmNtopAttachment, XmATTACH_FORM),
        link_value("scrolledWindow", XmNtopOffset, 331),
        link_value("scrolledWindow", XmNbottomAttachment, XmATTACH_FORM),
        link_value("scrolledWindow", XmNbottomOffset, 22),
        link_value("scrolledWindow", XmNleftAttachment, XmATTACH_FORM),
        link_value("scrolledWindow", XmNleftOffset, 3),
        link_value("scrolledWindow", XmNrightAttachment, XmATTACH_FORM),
        link_value("scrolledWindow", XmNrightOffset, 4),
        link_value("control_menuBar", XmNleftAttachment, XmATTACH_FORM),
        link_value("control_menuBar", XmNleftOffset, 0),
        link_value("control_menuBar", XmNrightAttachment, XmATTACH_FORM),
        link_value("control_menuBar", XmNrightOffset, 0),
        link_widget("controlhelpButton", XmNsubMenuId, "pulldownMenu"),
        link_widget("cascadeButton", XmNsubMenuId, "pulldownMenu1"),
        link_widget("cascadeButton1", XmNsubMenuId, "pulldownMenu2"),
        link_widget("cascadeButton2", XmNsubMenuId, "pulldownMenu3"),
        link_widget("cascadeButton3", XmNsubMenuId, "pulldownMenu4"),
        // Created first, the Help cascade stands last on the bar.
        link_widget("control_menuBar", XmNmenuHelpWidget, "controlhelpButton"),
    };
}

// The rows are made afresh at each call, so the toggles start from the display state of that
// moment. The handles in the table are filled by the build, and code that uses them has to wait
// for it.
Widget create_control_window(Widget parent)
{
    // Static, so the class pointers are gathered once, at the first call, and the array outlives
    // the function.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmBulletinBoardWidgetClass, xmSeparatorWidgetClass, xmLabelWidgetClass,
        xmRowColumnWidgetClass,   xmToggleButtonWidgetClass,  xmTextFieldWidgetClass, xmScrolledWindowWidgetClass,
        xmTextWidgetClass,        xmDrawingAreaWidgetClass,   xmScaleWidgetClass,     xmCascadeButtonWidgetClass,
        xmPushButtonWidgetClass};
    // The count, 13 here, is worked out from the array, so a class can be added without touching
    // this line.
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // The links travel with the rows because they refer to widgets by name, and the names mean
    // something just within this table. The Background window has no menus or edge attachments and
    // passes rows alone.
    return build_widget_table(parent, control_window_rows(), control_window_links());
}
