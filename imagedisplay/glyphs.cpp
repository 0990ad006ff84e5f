// Label glyphs drawn through one-bit clip masks, and the image window's
// backing pixmap.
#include "imagedisplay/glyphs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/rings.h"

// Renders each character of a label string once into three one-bit pixmaps, then stamps text by
// filling rectangles through them as clip masks, so drawing a label needs no font rendering.
// make_label_pixmaps has to fill a set before draw_label_string can show anything from it; the
// drawing side reads the cell size from entry 0 and its spacing from metrics cached for the last
// font. The second half keeps the image window's backing pixmap: make_image_pixmap reuses or
// creates it, learns of a failed creation through use_pixmap, which a temporary error handler
// clears, and points image_drawable at the pixmap or the window.
label_glyph_set glyphs_text, glyphs_numbers, glyphs_digits, glyphs_rings;
Pixmap image_pixmap = 0;
int use_pixmap = 0;
int backing_store = 0;

// The ring over "A": a 3 x 3 dot, a ring of diameter 5 around it, and both.
static const unsigned char ring_dot_bits[8] = {0x00, 0x00, 0x38, 0x38, 0x38, 0x00, 0x00, 0x00};
static const unsigned char ring_outline_bits[8] = {0x00, 0x38, 0x44, 0x44, 0x44, 0x38, 0x00, 0x00};
static const unsigned char ring_disc_bits[8] = {0x00, 0x38, 0x7C, 0x7C, 0x7C, 0x38, 0x00, 0x00};

static XCharStruct char_extents(XFontStruct *font, char c)
{
    int direction, ascent, descent;
    XCharStruct cs;
    XTextExtents(font, &c, 1, &direction, &ascent, &descent, &cs);
    return cs;
}

// One cell size serves the whole string, so the extremes may come from different characters. With
// one character at bearings -2..8 and another at 1..11, the widest ink is 10, but the cell needs
// x0 = 3 and 3 + 11 + 1 = 15 columns. A null font or string gives a 2 x 2 cell.
glyph_cell glyph_cell_size(XFontStruct *font, const char *characters)
{
    glyph_cell cell = {2, 2, 1, 1};
    if (!font || !characters) return cell;
    const size_t len = strlen(characters);
    // The cell fits the widest character of the string, not only the first:
    // every glyph's ink lies inside it with one pixel to spare for the outline.
    int min_lbearing = 0, max_rbearing = 0, max_ink = 0, max_width = 0;
    for (size_t i = 0; i < len; i++) {
        if (static_cast<unsigned char>(characters[i]) > 127) continue;
        const XCharStruct cs = char_extents(font, characters[i]);
        min_lbearing = std::min<int>(min_lbearing, cs.lbearing);
        max_rbearing = std::max<int>(max_rbearing, cs.rbearing);
        max_ink = std::max<int>(max_ink, cs.rbearing - cs.lbearing);
        max_width = std::max<int>(max_width, cs.width);
    }
    // A negative left bearing means ink to the left of the drawing origin; x0 moves the origin
    // right by that much plus the spare pixel.
    cell.x0 = min_lbearing < 0 ? 1 - min_lbearing : 1;
    cell.width = std::max({max_ink + 2, max_width + 2, cell.x0 + max_rbearing + 1});

    int direction, ascent, descent;
    XCharStruct overall;
    XTextExtents(font, characters, int(len), &direction, &ascent, &descent, &overall);
    cell.height = overall.ascent + overall.descent + 2;
    cell.y0 = overall.ascent + 1;
    // Wide cells get a thicker outline and so a larger margin. The shift is divided out again
    // after the width has grown, which makes it equal the radius W / 40 in make_label_pixmaps: a
    // width of 78 becomes 80 and the origin moves by 2, not 1.
    if (cell.width > 39) {
        const int k = cell.width / 40;
        cell.height += 2 * k;
        cell.width += 2 * k;
        const int k2 = cell.width / 40;
        cell.y0 += k2;
        cell.x0 += k2;
    }
    return cell;
}

// Zeroing the ids marks the entry as not made, so a second call frees nothing and
// make_label_pixmaps builds the character again.
static void free_entry(Display *dpy, label_glyph *e)
{
    if (e->glyph) XFreePixmap(dpy, e->glyph);
    if (e->outline) XFreePixmap(dpy, e->outline);
    if (e->single) XFreePixmap(dpy, e->single);
    e->glyph = e->outline = e->single = 0;
}

// The zeroed buffer is an all-clear bitmap. It must come from the malloc family because
// XDestroyImage frees the data together with the image; the caller destroys the result.
static XImage *blank_bitmap_image(Display *dpy, int w, int h)
{
    XImage *img = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 1, XYBitmap, 0, nullptr, unsigned(w),
                               unsigned(h), 8, 0);
    if (!img) return nullptr;
    img->data = static_cast<char *>(calloc(size_t(img->bytes_per_line) * size_t(h), 1));
    if (!img->data) {
        XDestroyImage(img);
        return nullptr;
    }
    return img;
}

// Each character is drawn by the server, read back, thickened pixel by pixel in memory and sent
// back as masks. The set must be zeroed or built earlier, since the non-zero ids found in it are
// freed as pixmaps.
void make_label_pixmaps(Display *dpy, Drawable drawable, const char *characters, label_glyph_set *set,
                        XFontStruct *font)
{
    if (!dpy || !drawable || !characters || !set || !font) return;
    const glyph_cell cell = glyph_cell_size(font, characters);
    const int W = cell.width, H = cell.height;

    // A GC works only with drawables of the depth it was made for, so a one-bit pixmap is needed
    // to create one for the one-bit masks.
    Pixmap scratch = XCreatePixmap(dpy, drawable, 1, 1, 1);
    XGCValues values;
    values.foreground = 1;
    values.background = 0;
    values.font = font->fid;
    GC gc = XCreateGC(dpy, scratch, GCForeground | GCBackground | GCFont, &values);

    // All 256 entries get the size, including those that stay without pixmaps, because
    // draw_label_string takes it from entry 0.
    for (auto &e : set->entry) {
        free_entry(dpy, &e);
        e.width = W;
        e.height = H;
    }

    const size_t len = strlen(characters);
    for (size_t n = 0; n < len; n++) {
        const unsigned char code = static_cast<unsigned char>(characters[n]);
        if (code > 127) {
            // A label string with a character outside the glyph range: skip it
            // rather than end the program.
            fprintf(stderr, "OOPS n_pm=%d ( %c )\n", int(code), characters[n]);
            continue;
        }
        label_glyph *e = &set->entry[code];
        // A character repeated in the string has its masks already.
        if (e->glyph) continue;
        e->glyph = XCreatePixmap(dpy, drawable, unsigned(W), unsigned(H), 1);
        e->outline = XCreatePixmap(dpy, drawable, unsigned(W), unsigned(H), 1);
        e->single = XCreatePixmap(dpy, drawable, unsigned(W), unsigned(H), 1);
        // New pixmaps have undefined contents; without the fill, stray bits would be read back
        // below as part of the character.
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, e->outline, gc, 0, 0, unsigned(W), unsigned(H));
        XFillRectangle(dpy, e->single, gc, 0, 0, unsigned(W), unsigned(H));
        XSetForeground(dpy, gc, 1);
        char c = characters[n];
        // The outline pixmap serves first as the workspace for the plain character; the computed
        // outline replaces it at the end of the loop.
        XDrawString(dpy, e->outline, gc, cell.x0, cell.y0, &c, 1);

        XImage *G = XGetImage(dpy, e->outline, 0, 0, unsigned(W), unsigned(H), AllPlanes, XYPixmap);
        XImage *O = blank_bitmap_image(dpy, W, H);
        XImage *S = blank_bitmap_image(dpy, W, H);
        if (!G || !O || !S) {
            if (G) XDestroyImage(G);
            if (O) XDestroyImage(O);
            if (S) XDestroyImage(S);
            continue;
        }
        auto g = [&](int x, int y) { return XGetPixel(G, x, y) != 0; };
        // The thickening radius for cells of 40 pixels and more; it is 0 for narrower ones, which
        // do not use it.
        const int r = W / 40;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                // Neighbours are clamped to the cell, so at an edge the missing neighbour is
                // replaced by a pixel of the border row or column itself and XGetPixel stays
                // inside the image.
                const int xl = std::max(x - 1, 0), xr = std::min(x + 1, W - 1);
                const int yu = std::max(y - 1, 0), yd = std::min(y + 1, H - 1);
                const bool here = g(x, y);
                const bool four = g(xl, y) || g(xr, y) || g(x, yu) || g(x, yd);
                const bool eight = four || g(xl, yu) || g(xr, yu) || g(xl, yd) || g(xr, yd);
                // The outline grows with the cell: below 20 pixels wide it takes the four direct
                // neighbours of the ink, below 40 the diagonal ones too, and from 40 on it spreads
                // by r.
                if (W < 20) {
                    if (!here && four) XPutPixel(O, x, y, 1);
                    if (here || four) XPutPixel(S, x, y, 1);
                } else if (W < 40) {
                    if (!here && eight) XPutPixel(O, x, y, 1);
                    if (here || eight) XPutPixel(S, x, y, 1);
                } else {
                    // The single mask takes every pixel within r of the ink. The outline starts
                    // from the pixels touching the ink and spreads r further, leaving the ink
                    // itself out: at W = 80, r is 2 and the outline reaches up to 3 pixels.
                    const int x1 = std::max(x - r, 0), x2 = std::min(x + r, W - 1);
                    const int y1 = std::max(y - r, 0), y2 = std::min(y + r, H - 1);
                    bool any = false;
                    for (int yy = y1; yy <= y2; yy++)
                        for (int xx = x1; xx <= x2; xx++)
                            if (g(xx, yy)) any = true;
                    if (any) XPutPixel(S, x, y, 1);
                    if (!here && eight)
                        for (int yy = y1; yy <= y2; yy++)
                            for (int xx = x1; xx <= x2; xx++)
                                if (!g(xx, yy)) XPutPixel(O, xx, yy, 1);
                }
            }
        }
        // O and S are XYBitmap images, which XPutImage paints with the GC's foreground for set
        // bits and background for clear ones; 1 and 0 copy them unchanged.
        XSetForeground(dpy, gc, 1);
        XSetBackground(dpy, gc, 0);
        XPutImage(dpy, e->outline, gc, O, 0, 0, 0, 0, unsigned(W), unsigned(H));
        XPutImage(dpy, e->glyph, gc, G, 0, 0, 0, 0, unsigned(W), unsigned(H));
        XPutImage(dpy, e->single, gc, S, 0, 0, 0, 0, unsigned(W), unsigned(H));
        XDestroyImage(G);
        XDestroyImage(O);
        XDestroyImage(S);
    }

    // The ring takes this entry last, replacing the masks of character 126 if the string contained
    // it. Its bitmaps are 8 x 8 whatever cell size the entry holds.
    label_glyph *ring = &set->entry[RING_MARK_ENTRY];
    free_entry(dpy, ring);
    ring->glyph = XCreateBitmapFromData(dpy, drawable, reinterpret_cast<const char *>(ring_dot_bits), 8, 8);
    ring->outline = XCreateBitmapFromData(dpy, drawable, reinterpret_cast<const char *>(ring_outline_bits), 8, 8);
    ring->single = XCreateBitmapFromData(dpy, drawable, reinterpret_cast<const char *>(ring_disc_bits), 8, 8);

    XFreeGC(dpy, gc);
    XFreePixmap(dpy, scratch);
}

// Metrics of the last font draw_label_string was given.
static XFontStruct *metrics_font = nullptr;
static int advance = 0;
static int ring_dx = 0, ring_dy = 0;  // ring mark relative to the cell

// Every character advances by the same step, taken from the wider of A's advance and A's ink plus
// one, so labels are evenly spaced even in a proportional font.
static void compute_metrics(XFontStruct *font)
{
    const XCharStruct a = char_extents(font, 'A');
    advance = std::max<int>(a.width, a.rbearing - a.lbearing) + 1;
    if (!ring_font) {
        // Centres the small bitmap over A's ink; with -7, its eighth row falls on the top row of
        // the cell.
        ring_dx = (a.lbearing + a.rbearing) / 2 - 3;
        ring_dy = -7;
    } else {
        const XCharStruct dot = char_extents(font, '.');
        // With ring_font set, the font's own dot is the mark. Its left bearing is subtracted
        // because the dot's cell already contains it: for A's ink at 0..11 and the dot's at 2..4,
        // the offset is 4 - 2 = 2 and the ink starts at column 4.
        ring_dx = a.lbearing + ((a.rbearing - a.lbearing) - (dot.rbearing - dot.lbearing)) / 2 - dot.lbearing;
        ring_dy = -6 - a.ascent;
    }
    metrics_font = font;
}

// Fills a w x h rectangle at (x, y) through the mask in the pixel.
static void fill_through(Display *dpy, Drawable d, GC gc, Pixmap mask, int x, int y, int w, int h,
                         unsigned long pixel, bool set_pixel)
{
    // The clip origin puts the mask's top left corner on the rectangle's. Mask and origin stay in
    // the GC afterwards, so draw_label_string has to clear the mask when it is done. With
    // set_pixel false, the current foreground is used.
    XSetClipMask(dpy, gc, mask);
    XSetClipOrigin(dpy, gc, x, y);
    if (set_pixel) XSetForeground(dpy, gc, pixel);
    XFillRectangle(dpy, d, gc, x, y, unsigned(w), unsigned(h));
}

// Stops at length or at a zero byte, whichever comes first. A space moves one step and '^' half a
// step, 4 pixels for an advance of 9; a character without masks draws nothing but still takes its
// step.
void draw_label_string(Display *dpy, Drawable drawable, GC gc, int x, int y, const char *text, int length,
                       label_glyph_set *set, XFontStruct *font, int two_colour)
{
    if (length <= 0 || !dpy || !drawable || !gc || !text || !set || !font) return;
    if (font != metrics_font) compute_metrics(font);
    const int W = set->entry[0].width, H = set->entry[0].height;
    const unsigned long low = colors[0].pixel;
    // With no colours in the ramp, both ends fall back to entry 0 instead of indexing -1.
    const unsigned long high = colors[ncolors > 0 ? ncolors - 1 : 0].pixel;

    int cx = x;
    for (int i = 0; i < length && text[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ') {
            cx += advance;
            continue;
        }
        if (c == '^') {
            cx += advance / 2;
            continue;
        }
        const label_glyph &e = set->entry[c];
        if (two_colour) {
            if (e.outline && e.glyph) {
                fill_through(dpy, drawable, gc, e.outline, cx, y, W, H, low, true);
                fill_through(dpy, drawable, gc, e.glyph, cx, y, W, H, high, true);
            }
        } else if (e.single) {
            fill_through(dpy, drawable, gc, e.single, cx, y, W, H, 0, false);
        }
        if (c == 'A' && (e.single || e.outline)) {
            const int rx = cx + ring_dx, ry = y + ring_dy;
            if (!ring_font) {
                const label_glyph &r = set->entry[RING_MARK_ENTRY];
                if (two_colour && r.outline && r.glyph) {
                    fill_through(dpy, drawable, gc, r.outline, rx, ry, 8, 8, low, true);
                    fill_through(dpy, drawable, gc, r.glyph, rx, ry, 8, 8, high, true);
                } else if (!two_colour && r.single) {
                    fill_through(dpy, drawable, gc, r.single, rx, ry, 8, 8, 0, false);
                }
            } else {
                const label_glyph &d = set->entry[static_cast<unsigned char>('.')];
                int dy = ry + 2;
                // Thick outlines need more room between the dot and the A: at W = 80 the dot is
                // raised by 2 * 2 + 1 = 5 pixels.
                if (two_colour && W >= 40) dy -= 2 * (W / 40) + 1;
                if (two_colour && d.outline && d.glyph) {
                    fill_through(dpy, drawable, gc, d.outline, rx, dy, W, H, low, true);
                    fill_through(dpy, drawable, gc, d.glyph, rx, dy, W, H, high, true);
                } else if (!two_colour && d.single) {
                    fill_through(dpy, drawable, gc, d.single, rx, dy, W, H, 0, false);
                }
            }
        }
        cx += advance;
    }
    // The foreground ends as foreground_pixel, not as it was on entry, so a caller using its own
    // colour for single-colour text must set it before each call.
    XSetClipMask(dpy, gc, None);
    XSetForeground(dpy, gc, foreground_pixel);
}

// Xlib ignores the return value, so clearing use_pixmap is what tells make_image_pixmap that the
// creation failed.
int BadImagePixmap(Display *dpy, XErrorEvent *event)
{
    if (debug_mode) fprintf(stderr, "Called BadImagePixmap...\n");
    fprintf(stderr, "vesk: XCreatePixmap() failed. Try using -nopixmap.\n");
    use_pixmap = 0;
    return 1;
}

static void set_backing_store_always()
{
    XSetWindowAttributes attr;
    attr.backing_store = Always;
    attr.backing_planes = AllPlanes;
    XChangeWindowAttributes(display, image_xwindow, CWBackingStore | CWBackingPlanes, &attr);
}

int make_image_pixmap()
{
    int w = std::max(image_width + 2, image_window_width);
    int h = std::max(image_height + 2, image_window_height);
    if (w == pixmap_width && h == pixmap_height && !new_pixmap) return 1;
    // X window coordinates are signed 16-bit numbers, hence the limit of 32767 on each side.
    pixmap_width = std::min(w, 32767);
    pixmap_height = std::min(h, 32767);
    if (!display || !image_xwindow) return 0;
    resize_drawing_area(pixmap_width, pixmap_height);

    if (no_pixmap) {
        use_pixmap = 0;
        image_drawable = image_xwindow;
        if (backing_store) set_backing_store_always();
        return 0;
    }

    // A pixmap at least as large as wanted serves again: the drawing area
    // shows its top-left part, and the server neither frees nor allocates
    // and clears a full-resolution pixmap at every change of frame size.
    static Pixmap reusable = 0;
    static int reusable_width = 0, reusable_height = 0;
    // The id comparison ensures that the recorded size belongs to the current pixmap. One of 1026
    // x 1026 serves a wanted 514 x 514, but a single larger side forces a new one.
    if (image_pixmap && image_pixmap == reusable && !new_pixmap && pixmap_width <= reusable_width &&
        pixmap_height <= reusable_height) {
        use_pixmap = 1;
        image_drawable = image_pixmap;
        return 1;
    }
    // The old pixmap is released before the new one is requested, so the server need not hold both
    // at once.
    if (image_pixmap) XFreePixmap(display, image_pixmap);
    image_pixmap = 0;
    reusable = 0;
    use_pixmap = 1;
    // XCreatePixmap returns an id at once and its errors arrive later. This sync delivers errors
    // of earlier requests to the previous handler; the one after the creation makes its own error
    // arrive while BadImagePixmap is still installed.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(BadImagePixmap);
    Pixmap p =
        XCreatePixmap(display, image_xwindow, unsigned(pixmap_width), unsigned(pixmap_height), unsigned(depth));
    XSync(display, False);
    XSetErrorHandler(previous);

    if (use_pixmap) {
        image_pixmap = p;
        reusable = p;
        reusable_width = pixmap_width;
        reusable_height = pixmap_height;
        XSetWindowAttributes attr;
        // As the window's background, the pixmap is what the server paints into exposed areas, so
        // backing store is not asked for.
        attr.background_pixmap = p;
        attr.backing_store = NotUseful;
        // The mask replaces this client's whole event selection on the window, so an event type
        // left out here is no longer delivered to it through the window.
        attr.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask |
                          PointerMotionMask | Button1MotionMask | Button2MotionMask | Button3MotionMask |
                          StructureNotifyMask;
        XChangeWindowAttributes(display, image_xwindow, CWBackPixmap | CWBackingStore | CWEventMask, &attr);
        if (image_gc) XSetTile(display, image_gc, p);
        image_drawable = p;
        return 1;
    }
    // The id in p names no pixmap after a failure, so it is neither kept nor freed; drawing goes
    // straight to the window.
    if (backing_store) set_backing_store_always();
    image_pixmap = 0;
    image_drawable = image_xwindow;
    return 0;
}
