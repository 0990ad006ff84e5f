// The Load window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/load_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/TextF.h>

std::vector<widget_row> load_window_rows()
{
    return {
        {"veskLoad", wk::dialog_shell, nullptr, "Vesk Load", NO_USER_DATA, {8, 71, 472, 407}, nullptr},
        {"fc_dialog", wk::top_form, "veskLoad", nullptr, NO_USER_DATA, sized(472, 407), &fc_dialog, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(826, 320)}},
    };
}

Widget create_load_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmFormWidgetClass, xmPushButtonWidgetClass,
                                          xmTextFieldWidgetClass, xmLabelWidgetClass,
                                          xmScrolledWindowWidgetClass, xmListWidgetClass,
                                          xmRowColumnWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, load_window_rows());
}
