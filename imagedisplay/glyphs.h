// Label glyphs: characters rendered once into one-bit pixmaps (glyph, outline,
// fattened single) and drawn through them as clip masks so that text stays
// legible on any colour; and the image window's backing pixmap.
#pragma once

#include <X11/Xlib.h>

struct label_glyph {
    Pixmap glyph;    // the character (None while not made)
    Pixmap outline;  // background pixels next to the glyph
    Pixmap single;   // glyph and outline together
    int width;       // cell width, the same for every entry
    int height;      // cell height
};

struct label_glyph_set {
    label_glyph entry[256];
};

// Entry reserved for the ring drawn over "A".
constexpr int RING_MARK_ENTRY = 126;

extern label_glyph_set glyphs_text, glyphs_numbers, glyphs_digits, glyphs_rings;

// Backing pixmap of the image window.
extern Pixmap image_pixmap;
extern int use_pixmap;     // drawing goes through the pixmap
extern int backing_store;  // the server offers backing store and -nobs was not given

// Cell geometry of a glyph set for a font and the characters it will hold: the
// cell size, the baseline and the left edge of the ink.
struct glyph_cell {
    int width, height;
    int x0, y0;
};
glyph_cell glyph_cell_size(XFontStruct *font, const char *characters);

// (Re)builds the glyph set for the characters of the string in the font.
// Codes above 127 are skipped with a message.
void make_label_pixmaps(Display *dpy, Drawable drawable, const char *characters, label_glyph_set *set,
                        XFontStruct *font);
// Draws length characters of text with the first cell's top left corner at
// (x, y): outlined in the ramp's first and last colours (two_colour) or filled
// in the GC's foreground.
void draw_label_string(Display *dpy, Drawable drawable, GC gc, int x, int y, const char *text, int length,
                       label_glyph_set *set, XFontStruct *font, int two_colour);
// Recreates the backing pixmap for the image and window size: 1 when it is in
// use (or unchanged), 0 when the window is drawn without it.
int make_image_pixmap();
// Error handler installed only while the pixmap is created.
int BadImagePixmap(Display *dpy, XErrorEvent *event);
