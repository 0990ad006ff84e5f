// The Info window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/info_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

std::vector<widget_row> info_window_rows()
{
    return {
        {"veskInfo", wk::dialog_shell, nullptr, "Vesk Info", NO_USER_DATA, sized(367, 322), nullptr},
        {"infoWindow", wk::top_form, "veskInfo", nullptr, NO_USER_DATA, sized(367, 322), &infoWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(1240, 199)}},
    };
}

Widget create_info_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmFormWidgetClass, xmPushButtonWidgetClass,
                                          xmScrolledWindowWidgetClass, xmTextWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, info_window_rows());
}
