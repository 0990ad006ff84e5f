// The Help window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>

Widget create_help_window(Widget parent)
{
    // The label pictures exist before any window is built.
    if (use_label_pixmaps == 1) create_widget_label_pixmaps(parent);
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmScrolledWindowWidgetClass, xmLabelWidgetClass,
                                          xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskHelp", "Vesk Help", 1, 736, 121, 494, 468,
                                      0, "vesk_helpDialog", 514, 468, 639, 289};
    vesk_helpDialog = build_placeholder_dialog(parent, &g);
    return vesk_helpDialog;
}
