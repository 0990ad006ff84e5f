// Load-window callbacks not built yet: the slab widgets come with the Load
// window, so there is nothing to hide or show, and without its fields there is
// nothing to load.
#include "windows/load_window.h"

#include <cstring>

void hide_slab_widgets() {}
void show_slab_widgets() {}
int load_file_activateCb(Widget, XtPointer, XtPointer) { return 0; }
void traverse_next_activateCb(Widget, XtPointer, XtPointer) {}

// The Info window's list needs the text of its items now: the segments joined
// up to the first line end.
char *xmstring_first_line(XmString text)
{
    XmStringContext context;
    if (!text || !XmStringInitContext(&context, text)) return nullptr;
    char *joined = nullptr;
    size_t length = 0;
    char *segment = nullptr;
    XmStringCharSet tag = nullptr;
    XmStringDirection direction;
    Boolean line_end = False;
    while (XmStringGetNextSegment(context, &segment, &tag, &direction, &line_end)) {
        const size_t n = segment ? strlen(segment) : 0;
        joined = XtRealloc(joined, Cardinal(length + n + 1));
        if (n) memcpy(joined + length, segment, n);
        length += n;
        joined[length] = '\0';
        XtFree(segment);
        XtFree(tag);
        if (line_end) break;
    }
    XmStringFreeContext(context);
    return joined;
}
