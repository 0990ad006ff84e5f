// The Save window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/save_window.h"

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

std::vector<widget_row> save_window_rows()
{
    return {
        {"veskSave", wk::dialog_shell, nullptr, "Vesk Save", NO_USER_DATA, {112, 145, 369, 330}, nullptr},
        {"saveWindow", wk::top_form, "veskSave", nullptr, NO_USER_DATA, sized(369, 350), &saveWindow_form, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(806, 360)}},
    };
}

Widget create_save_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmPushButtonWidgetClass, xmLabelWidgetClass, xmRowColumnWidgetClass,
                                          xmToggleButtonWidgetClass, xmTextFieldWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, save_window_rows());
}
