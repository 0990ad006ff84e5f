// The Info window: a form with two views in one place above the Close button,
// the header text (a read-only text in its scrolled window) and the HDF5
// object list (a scrolled list in a paned window). The callbacks show one of
// them at a time.
#include "windows/info_window.h"

#include "common/modes.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PanedW.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

std::vector<widget_row> info_window_rows()
{
    // clang-format off
    return {
        {"veskInfo", wk::dialog_shell, nullptr, "Vesk Info", NO_USER_DATA, sized(367, 322), nullptr},
        {"infoWindow", wk::top_form, "veskInfo", nullptr, NO_USER_DATA, sized(367, 322), &infoWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNnoResize, False),
          default_position(1240, 199)}},
        {"pushButton28", wk::push_button, "infoWindow", "Close", NO_USER_DATA, sized(55, 34), nullptr,
         {{XmNactivateCallback, info_close_activateCb}},
         {res(XmNtraversalOn, False), res(XmNrecomputeSize, False)}},
        // Only its background and scrolling policy, unlike other scrolled windows.
        {"ScrolledinfoWindow", wk::scrolled_window, "infoWindow", nullptr, NO_USER_DATA, {}, &ScrolledinfoWindow, {},
         {res(XmNscrollingPolicy, XmAPPLICATION_DEFINED), omit(XmNforeground), omit(XmNtopShadowColor),
          omit(XmNbottomShadowColor), omit(XmNborderColor), omit(XmNhighlightColor), omit(XmNborderWidth),
          omit(XmNshadowThickness)}},
        {"rowcol", wk::paned_window, "infoWindow", nullptr, NO_USER_DATA, {}, nullptr, {},
         {res(XmNborderWidth, 0), res(XmNshadowThickness, 1), res(XmNhighlightThickness, 0)}},
        {"infotext", wk::text, "ScrolledinfoWindow", nullptr, NO_USER_DATA, {}, &infotext, {},
         {res(XmNeditMode, XmMULTI_LINE_EDIT), res(XmNeditable, False), res(XmNwordWrap, True),
          // A text that scrolls sideways ignores its word wrap.
          res(XmNscrollHorizontal, False),
          res(XmNcursorPositionVisible, False), omit(XmNborderColor), font(FONT_LONG_TEXT),
          then(style_parent_scroll_bars)}},
        // The list's argument list begins without the visual arguments.
        {"infolist", wk::scrolled_list, "rowcol", nullptr, NO_USER_DATA, {}, &infolist,
         {{XmNdefaultActionCallback, info_list_defaultActionCb}},
         {NO_VISUAL_ARGS, NO_LABEL_HOOK, UNMANAGED, res(XmNpaneMaximum, 10000), res(XmNrefigureMode, True),
          res(XmNallowResize, True), res(XmNtraversalOn, False), res(XmNlistSizePolicy, XmRESIZE_IF_POSSIBLE),
          res(XmNscrollBarDisplayPolicy, XmSTATIC), res(XmNborderWidth, 0), res(XmNshadowThickness, 1),
          res(XmNscrollingPolicy, XmAUTOMATIC), res(XmNscrollBarPlacement, XmBOTTOM_RIGHT), res(XmNspacing, 2),
          then(style_parent_scroll_bars)}},
    };
    // clang-format on
}

// The text view and the list view fill the same area above the Close button,
// whose left edge is at 41 % of the width.
std::vector<widget_link> info_window_links()
{
    std::vector<widget_link> links = {
        link_value("pushButton28", XmNbottomAttachment, XmATTACH_FORM),
        link_value("pushButton28", XmNleftAttachment, XmATTACH_POSITION),
        link_value("pushButton28", XmNleftPosition, 41),
        link_value("pushButton28", XmNbottomOffset, 7),
        link_value("pushButton28", XmNleftOffset, 0),
    };
    // Both views fill the form but for their offsets from its sides.
    const struct {
        const char *view;
        int top, bottom, left, right;
    } views[] = {{"ScrolledinfoWindow", 10, 47, 10, 10}, {"rowcol", 11, 41, 6, 10}};
    for (const auto &v : views) {
        for (const char *side : {XmNtopAttachment, XmNbottomAttachment, XmNleftAttachment, XmNrightAttachment})
            links.push_back(link_value(v.view, side, XmATTACH_FORM));
        links.push_back(link_value(v.view, XmNtopOffset, v.top));
        links.push_back(link_value(v.view, XmNbottomOffset, v.bottom));
        links.push_back(link_value(v.view, XmNleftOffset, v.left));
        links.push_back(link_value(v.view, XmNrightOffset, v.right));
    }
    return links;
}

Widget create_info_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmFormWidgetClass, xmPushButtonWidgetClass,
                                          xmScrolledWindowWidgetClass, xmTextWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, info_window_rows(), info_window_links());
}
