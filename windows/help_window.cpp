// The Help window. Its widgets come with their own change; until then the
// table holds the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/help_window.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/label_pixmaps.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>

std::vector<widget_row> help_window_rows()
{
    return {
        {"veskHelp", wk::dialog_shell, nullptr, "Vesk Help", NO_USER_DATA, {736, 121, 494, 468}, nullptr},
        {"vesk_helpDialog", wk::top_board, "veskHelp", nullptr, NO_USER_DATA, sized(514, 468), &vesk_helpDialog, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), default_position(639, 289)}},
    };
}

Widget create_help_window(Widget parent)
{
    // The label pictures exist before any window is built.
    if (use_label_pixmaps == 1) create_widget_label_pixmaps(parent);
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmScrolledWindowWidgetClass, xmLabelWidgetClass,
                                          xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, help_window_rows());
}
