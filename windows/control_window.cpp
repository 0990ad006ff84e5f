// The Control window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/control_window.h"

#include "windows/frame.h"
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

std::vector<widget_row> control_window_rows()
{
    return {
        {"veskControl", wk::dialog_shell, nullptr, "Vesk Control", NO_USER_DATA, {377, 59, 289, 509}, nullptr},
        {"controlWindow", wk::top_form, "veskControl", nullptr, NO_USER_DATA, sized(289, 509), &controlWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(914, 31)}},
    };
}

Widget create_control_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmSeparatorWidgetClass, xmLabelWidgetClass, xmRowColumnWidgetClass,
                                          xmToggleButtonWidgetClass, xmTextFieldWidgetClass,
                                          xmScrolledWindowWidgetClass, xmTextWidgetClass,
                                          xmDrawingAreaWidgetClass, xmScaleWidgetClass,
                                          xmCascadeButtonWidgetClass, xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, control_window_rows());
}
