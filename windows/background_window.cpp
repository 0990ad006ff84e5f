// The Background window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/background_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

std::vector<widget_row> background_window_rows()
{
    return {
        {"veskBackground", wk::dialog_shell, nullptr, "Vesk Background", NO_USER_DATA, {750, 427, 416, 527}, nullptr},
        {"backgroundWindow", wk::top_form, "veskBackground", nullptr, NO_USER_DATA, sized(416, 527), &backgroundWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(700, 340)}},
    };
}

Widget create_background_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmLabelWidgetClass, xmTextFieldWidgetClass, xmRowColumnWidgetClass,
                                          xmToggleButtonWidgetClass, xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, background_window_rows());
}
