// The Statistics window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/statistics_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

std::vector<widget_row> statistics_window_rows()
{
    return {
        {"veskStat", wk::dialog_shell, nullptr, "Vesk Statistics", NO_USER_DATA, {781, 339, 323, 286}, nullptr},
        {"statWindow", wk::top_board, "veskStat", nullptr, NO_USER_DATA, sized(323, 286), &statWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(850, 472)}},
    };
}

Widget create_statistics_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmTextFieldWidgetClass, xmLabelWidgetClass, xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, statistics_window_rows());
}
