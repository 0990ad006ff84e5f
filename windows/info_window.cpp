// The Info window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

Widget create_info_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmFormWidgetClass,
                                          xmPushButtonWidgetClass, xmScrolledWindowWidgetClass,
                                          xmTextWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskInfo", "Vesk Info", 0, 0, 0, 367, 322,
                                      1, "infoWindow", 367, 322, 1240, 199};
    infoWindow = build_placeholder_dialog(parent, &g);
    return infoWindow;
}
