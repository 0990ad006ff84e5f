// Stand-ins for the string converters and the label pixmaps until their own
// module lands: Motif's converters stay in place and labels keep their fonts.
// Weak, so that the real definitions take over as soon as they are linked.
#include "windows/frame.h"

__attribute__((weak)) void register_xmstring_converters(XtAppContext) {}
__attribute__((weak)) void apply_label_pixmap(ArgList, Cardinal) {}
__attribute__((weak)) Pixmap create_widget_label_pixmaps(Widget) { return None; }
