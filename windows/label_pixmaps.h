// Label pixmaps: built-in pictures of the interface's label texts, shown on
// labels, buttons, toggles and cascade buttons in place of text drawn in a font
// (the default; "-nolabelPixmap" turns it off before the windows are built).
#pragma once

#include <cstddef>

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

constexpr int LABEL_PIXMAP_COUNT = 168;

// Longest label name the hook forms; a longer text matches no entry.
constexpr size_t LABEL_NAME_SIZE = 128;

// Pixmap value the toolkit uses for "no pixmap given" (XmUNSPECIFIED_PIXMAP).
constexpr Pixmap UNSPECIFIED_LABEL_PIXMAP = 2;

struct label_pixmap_entry {
    const char *name;             // pixmap name, formed from the label text by the naming rule
    const unsigned char *bitmap;  // XBM-style rows, stored negative: text 0, ground 1
    int width, height;
    const char *background;  // "Papaya Whip" or "Peach Puff"
    Pixmap pixmap;           // made at start-up; None until then
};

// The table, in its fixed order (windows/label_bitmaps.cpp, generated).
extern label_pixmap_entry widget_label_pixmaps[LABEL_PIXMAP_COUNT];

// The argument the builders put right behind labelType for widgets that may
// get a greyed pixmap; the toolkit ignores it where the hook leaves it.
constexpr const char *LABEL_PLACEHOLDER = "VESK_SPACE";

// Names whose widgets may carry a greyed variant for their insensitive state.
constexpr int LABEL_INSENSITIVE_COUNT = 26;
extern const char *const label_insensitive_names[LABEL_INSENSITIVE_COUNT];

// Makes the pixmap of every table entry in table order: black text on the
// entry's background, of the chosen visual's depth. Returns the last one made.
Pixmap create_widget_label_pixmaps(Widget parent);

// Makes a pixmap of a negative bitmap: the text pixels (0 bits) take the
// foreground and the ground the background. The bitmap itself is not changed;
// the inversion works on a copy, so the same data can serve every display.
Pixmap pixmap_from_inverted_bitmap(Display *dpy, Drawable drawable, const unsigned char *bitmap, int width,
                                   int height, unsigned long foreground, unsigned long background,
                                   int pixmap_depth);

// The label-pixmap hook: rewrites entries of an argument list in place (a
// "labelString" whose text has a table entry becomes "labelPixmap", a
// "fontList" becomes labelType XmPIXMAP, a "VESK_SPACE" placeholder becomes
// the greyed "labelInsensitivePixmap" for names of the insensitive set).
void apply_label_pixmap(Arg *args, Cardinal count);

// Plain text of a compound string into out (out_size bytes, always
// terminated; text that does not fit is cut). Returns 1, or 0 when the text
// was cut or the string could not be walked (then with the toolkit warning
// "Can't convert compound string." and out unchanged).
int xmstring_to_text(XmString string, char *out, size_t out_size);

// The naming rule's character substitution, in place.
void sanitize_label_name(char *text);

// Table entry of a name, or null.
label_pixmap_entry *find_label_pixmap(const char *name);

// Greyed variant of a pixmap for the insensitive state: None for None or the
// unspecified pixmap, the pixmap itself when its geometry cannot be read or
// its depth is 8, otherwise a new pixmap with every other pixel "Papaya Whip".
Pixmap make_insensitive_pixmap(Pixmap pixmap);
