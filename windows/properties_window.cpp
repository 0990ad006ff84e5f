// The Properties window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/properties_window.h"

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

std::vector<widget_row> properties_window_rows()
{
    return {
        {"veskProperty", wk::dialog_shell, nullptr, "Vesk Properties", NO_USER_DATA, {798, 147, 376, 554}, nullptr},
        {"propertyWindow", wk::top_board, "veskProperty", nullptr, NO_USER_DATA, sized(376, 554), &propertyWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(720, 300)}},
    };
}

Widget create_properties_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmPushButtonWidgetClass, xmLabelWidgetClass, xmRowColumnWidgetClass,
                                          xmToggleButtonWidgetClass, xmArrowButtonWidgetClass,
                                          xmTextFieldWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, properties_window_rows());
}
