// The Predictions window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/predictions_window.h"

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

std::vector<widget_row> predictions_window_rows()
{
    return {
        {"veskPred", wk::dialog_shell, nullptr, "Vesk Predictions", NO_USER_DATA, {73, 64, 323, 646}, nullptr},
        {"predWindow", wk::top_board, "veskPred", nullptr, NO_USER_DATA, sized(323, 676), &predWindow, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(786, 265)}},
    };
}

Widget create_predictions_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmLabelWidgetClass, xmArrowButtonWidgetClass, xmTextFieldWidgetClass,
                                          xmPushButtonWidgetClass, xmRowColumnWidgetClass,
                                          xmToggleButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, predictions_window_rows());
}
