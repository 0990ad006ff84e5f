// Label pixmaps: their creation at start-up, the naming rule from a label's
// text to its pixmap, the hook that puts the pixmaps into the window builders'
// argument lists, and the greyed variants for insensitive widgets.
#include "windows/label_pixmaps.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include "common/display_state.h"

#include "imagedisplay/visuals.h"
#include "windows/widgets.h"

// clang-format off
const char *const label_insensitive_names[LABEL_INSENSITIVE_COUNT] = {
    "X1_", "X16", "X2_", "X32", "X4_", "X64", "X8_", "XBackground_Calculation", "XBackground_File",
    "X_Binary", "X_Calculate", "XDirectoryV", "X_File", "XFileV", "XLocal", "XRadial",
    "XSMoving_AverageT", "XSource", "XSSymmetry_about_Beam_CenterT", "XAll_Slabs", "XThickV",
    "XSlabV", "XSlabs", "XSlabsV", "XYSlabs", "XStrideV",
};
// clang-format on

Pixmap pixmap_from_inverted_bitmap(Display *dpy, Drawable drawable, const unsigned char *bitmap, int width,
                                   int height, unsigned long foreground, unsigned long background,
                                   int pixmap_depth)
{
    // None stands for input that gives no picture. Testing the sizes here also keeps the casts to
    // size_t below from turning a negative number into a huge byte count.
    if (!dpy || !bitmap || width <= 0 || height <= 0 || pixmap_depth <= 0) return None;
    // The stored bitmap is shared constant data: invert a copy, never the
    // original, so every call (and every display) gets the same picture.
    const size_t bytes = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height);
    // Rows are padded to whole bytes: a 9 by 2 bitmap takes (9 + 7) / 8 = 2 bytes a row and 4 in
    // all, and the caller's array must hold that many.
    std::vector<unsigned char> positive(bitmap, bitmap + bytes);
    for (unsigned char &b : positive) b = static_cast<unsigned char>(~b);
    return XCreatePixmapFromBitmapData(dpy, drawable, reinterpret_cast<char *>(positive.data()),
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), foreground,
                                       background, static_cast<unsigned>(pixmap_depth));
}

// The pixmap depth comes from the global display state, so the visual must be chosen before this
// runs. It must also run before apply_label_pixmap, which copies the stored pixmap ids into
// argument lists.
Pixmap create_widget_label_pixmaps(Widget parent)
{
    Display *dpy = XtDisplay(parent);
    Screen *screen = DefaultScreenOfDisplay(dpy);
    const unsigned long black = pixel_of(parent, "Black", BlackPixelOfScreen(screen));
    const unsigned long peach_puff = pixel_of(parent, "Peach Puff", WhitePixelOfScreen(screen));
    const unsigned long papaya_whip = pixel_of(parent, "Papaya Whip", WhitePixelOfScreen(screen));
    const Window root = RootWindowOfScreen(screen);

    Pixmap last = None;
    for (label_pixmap_entry &e : widget_label_pixmaps) {
        // Only an exact "Peach Puff" selects that ground; any other name falls to Papaya Whip
        // without a message.
        const unsigned long ground = strcmp(e.background, "Peach Puff") == 0 ? peach_puff : papaya_whip;
        e.pixmap = pixmap_from_inverted_bitmap(dpy, root, e.bitmap, e.width, e.height, black, ground, depth);
        last = e.pixmap;
    }
    return last;
}

// Walks the string's components in turn: text is copied, separators and tabs become the matching
// characters, and other kinds such as direction are dropped. After a cut, out still holds the part
// that fitted, so only the result tells the caller that it is incomplete.
int xmstring_to_text(XmString string, char *out, size_t out_size)
{
    if (!out || out_size == 0) return 0;
    XmStringContext context;
    if (!string || !XmStringInitContext(&context, string)) {
        XtWarning("Can't convert compound string.");
        return 0;
    }
    size_t used = 0;
    out[0] = '\0';
    int whole = 1;
    auto append = [&](const char *text, size_t length) {
        // used stays at or below out_size - 1, so the subtraction cannot wrap. With out_size 5 and
        // used 3, one byte is left: "ab" is cut to "a" and whole stays 0 from then on.
        if (length > out_size - 1 - used) {
            length = out_size - 1 - used;
            whole = 0;
        }
        memcpy(out + used, text, length);
        used += length;
        out[used] = '\0';
    };
    for (;;) {
        unsigned int length = 0;
        XtPointer value = nullptr;
        const XmStringComponentType type = XmStringGetNextTriple(context, &length, &value);
        if (type == XmSTRING_COMPONENT_END) {
            XtFree(static_cast<char *>(value));
            break;
        }
        if (type == XmSTRING_COMPONENT_TEXT || type == XmSTRING_COMPONENT_LOCALE_TEXT) {
            if (value) append(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), length));
        } else if (type == XmSTRING_COMPONENT_SEPARATOR) {
            append("\n", 1);
        } else if (type == XmSTRING_COMPONENT_TAB) {
            append("\t", 1);
        }
        // The value of a triple is allocated for the caller, so it is freed for the skipped kinds
        // too.
        XtFree(static_cast<char *>(value));
    }
    XmStringFreeContext(context);
    return whole;
}

// One character replaces one, so the length stays the same: "Slab:" becomes "SlabV" and "+Slabs"
// becomes "YSlabs". The mapping cannot be undone, as a space and a slash both give an underscore.
void sanitize_label_name(char *text)
{
    if (!text) return;
    for (char *p = text; *p; ++p) {
        // isspace is undefined for negative values, hence the cast for bytes above 127.
        if (isspace(static_cast<unsigned char>(*p))) {
            *p = '_';
            continue;
        }
        switch (*p) {
        case '/': *p = '_'; break;
        case '<': *p = 'Q'; break;
        case '#': *p = 'R'; break;
        case '(': *p = 'S'; break;
        case ')': *p = 'T'; break;
        case '>': *p = 'U'; break;
        case ':': *p = 'V'; break;
        case '.': *p = 'W'; break;
        case '-': *p = 'X'; break;
        case '+': *p = 'Y'; break;
        case '%': *p = 'Z'; break;
        default: break;
        }
    }
}

// Matches exactly, case included. The result points into the table itself, so a write through it
// changes the shared entry, and the caller must not free it.
label_pixmap_entry *find_label_pixmap(const char *name)
{
    if (!name) return nullptr;
    for (label_pixmap_entry &e : widget_label_pixmaps)
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

static bool in_insensitive_set(const char *name)
{
    for (const char *n : label_insensitive_names)
        if (strcmp(n, name) == 0) return true;
    return false;
}

// Compares names by their characters, not their addresses. The result is -1 for no match because 0
// is a valid index.
static int find_arg(const Arg *args, Cardinal count, const char *name)
{
    for (Cardinal i = 0; i < count; ++i)
        if (args[i].name && strcmp(args[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// Slots are renamed where they stand, so the caller's count stays right. A list without a
// labelString is left untouched, even if it has a font list or a placeholder.
void apply_label_pixmap(Arg *args, Cardinal count)
{
    if (!args) return;
    const int label = find_arg(args, count, XmNlabelString);
    if (label < 0) return;

    // "X" and the label's text with the substitutions; a text too long for the
    // buffer keeps the bare prefix, which names no pixmap.
    char name[LABEL_NAME_SIZE] = "X";
    // The prefix takes one of the 128 bytes, which leaves 127 with the terminator: a text of 126
    // bytes fits, one of 127 does not.
    if (!xmstring_to_text(reinterpret_cast<XmString>(args[label].value), name + 1, sizeof name - 1))
        name[1] = '\0';
    sanitize_label_name(name + 1);
    label_pixmap_entry *entry = find_label_pixmap(name);

    if (entry) {
        args[label].name = const_cast<String>(XmNlabelPixmap);
        args[label].value = static_cast<XtArgVal>(entry->pixmap);
    }
    const int font = find_arg(args, count, XmNfontList);
    if (font >= 0) {
        args[font].name = const_cast<String>(XmNlabelType);
        args[font].value = XmPIXMAP;
    }
    if (entry && in_insensitive_set(entry->name)) {
        // The greyed pixmap is made only once a slot for it is found, since each call may create a
        // new server pixmap.
        const int space = find_arg(args, count, LABEL_PLACEHOLDER);
        if (space >= 0) {
            args[space].name = const_cast<String>(XmNlabelInsensitivePixmap);
            args[space].value = static_cast<XtArgVal>(make_insensitive_pixmap(entry->pixmap));
        }
    }
}

Pixmap make_insensitive_pixmap(Pixmap pixmap)
{
    if (pixmap == None || pixmap == UNSPECIFIED_LABEL_PIXMAP) return None;
    if (!top_level) return pixmap;
    Display *dpy = XtDisplay(top_level);

    Window root;
    int x, y;
    unsigned int width, height, border, pixmap_depth;
    // Besides the size and depth, this call delivers the root window that XCreatePixmap needs
    // below to pick the screen.
    if (!XGetGeometry(dpy, pixmap, &root, &x, &y, &width, &height, &border, &pixmap_depth) || pixmap_depth == 8)
        return pixmap;

    XGCValues values;
    values.foreground = pixel_of(top_level, "Papaya Whip", WhitePixelOfScreen(XtScreen(top_level)));
    values.fill_style = FillStippled;
    // The last argument asks for depth 1, because X accepts only a one-bit pixmap as a stipple.
    values.stipple = XmGetPixmapByDepth(XtScreen(top_level), const_cast<char *>("50_foreground"), 1, 0, 1);
    const unsigned long mask = GCForeground | GCFillStyle | GCStipple;

    const Pixmap grey = XCreatePixmap(dpy, root, width, height, pixmap_depth);
    // The shell's shared GC has the shell's depth; a pixmap of another depth
    // (a non-default visual) needs a GC of its own.
    int shell_depth = 0;
    XtVaGetValues(top_level, XmNdepth, &shell_depth, nullptr);
    const bool shared = static_cast<unsigned int>(shell_depth) == pixmap_depth;
    GC gc = shared ? XtGetGC(top_level, mask, &values) : XCreateGC(dpy, grey, mask, &values);
    // The copy ignores the fill style, so the picture arrives whole; the fill then paints only
    // where the stipple has set bits. In the reverse order the copy would wipe out the greying.
    XCopyArea(dpy, pixmap, grey, gc, 0, 0, width, height, 0, 0);
    XFillRectangle(dpy, grey, gc, 0, 0, width, height);
    if (shared)
        XtReleaseGC(top_level, gc);
    else
        XFreeGC(dpy, gc);
    // Motif counts each XmGetPixmapByDepth against its per-screen cache: give
    // the reference back (the server keeps the stipple while a GC holds it).
    XmDestroyPixmap(XtScreen(top_level), values.stipple);
    return grey;
}
