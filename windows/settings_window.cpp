// The Settings window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/settings_window.h"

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

std::vector<widget_row> settings_window_rows()
{
    return {
        {"veskSetting", wk::dialog_shell, nullptr, "Vesk Settings", NO_USER_DATA, {162, 154, 361, 422}, nullptr},
        {"settingWindow", wk::top_board, "veskSetting", nullptr, NO_USER_DATA, sized(361, 422), &settingWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(740, 260)}},
    };
}

Widget create_settings_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmLabelWidgetClass, xmToggleButtonWidgetClass,
                                          xmTextFieldWidgetClass, xmRowColumnWidgetClass,
                                          xmPushButtonWidgetClass, xmArrowButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, settings_window_rows());
}
