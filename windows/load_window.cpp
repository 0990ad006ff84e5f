// The Load window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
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

Widget create_load_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmFormWidgetClass,
                                          xmPushButtonWidgetClass,  xmTextFieldWidgetClass,
                                          xmLabelWidgetClass,       xmScrolledWindowWidgetClass,
                                          xmListWidgetClass,        xmRowColumnWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskLoad", "Vesk Load", 1, 8, 71, 472, 407,
                                      1, "fc_dialog", 472, 407, 826, 320};
    fc_dialog = build_placeholder_dialog(parent, &g);
    return fc_dialog;
}
