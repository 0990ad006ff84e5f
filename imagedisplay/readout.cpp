// Position readout drawn straight into the image window (never into the
// backing pixmap), redrawn character by character to avoid flicker.
#include "imagedisplay/readout.h"

#include <cstring>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"

// Keeps three text lines with intensity, resolution and position on the image window and changes
// as little of it as possible. draw_readout formats the lines, places them within the visible part
// of the image and compares them with the text and positions remembered from the last call. With
// glyphs, old characters are painted over from the pixmap before new ones are drawn; otherwise
// opaque text replaces the old. A negative resolution removes the readout. The remembered lines
// must match the window, so readout_forget has to be called when the window's contents are
// replaced.
void format_readout_lines(int value, float isigma, float resolution, double mm_x, double mm_y, double user_x,
                          double user_y, int glyph_mode, char lines[3][READOUT_LINE_SIZE])
{
    // Drops the decimal of isigma when both numbers are long, to keep the line short: 123456 with
    // 12.3 is written as [12], but 99999 with 12.3 as [12.3].
    const bool whole = isigma >= 10.0f && value >= 100000;
    const char *format;
    if (glyph_mode)
        format = whole ? "I: %d [%1.0f], %1.2f^A" : "I: %d [%1.1f], %1.2f^A";
    else
        format = whole ? "I: %d [%1.0f], %1.2f A" : "I: %d [%1.1f], %1.2f A";
    format_bounded(lines[0], READOUT_LINE_SIZE, format, value, double(isigma), double(resolution));
    format_bounded(lines[1], READOUT_LINE_SIZE, "   Mm: %1.1f,%1.1f", mm_x, mm_y);
    format_bounded(lines[2], READOUT_LINE_SIZE, "Pixel: %d,%d", saturate_to_int32(user_x),
                   saturate_to_int32(user_y));
}

// Compares the lines position by position and puts a blank where they agree, so the rest keeps its
// place. From "I: 12" to "I: 15", draw holds four blanks and "5", erase four blanks and "2".
void readout_difference(const char *old_text, const char *new_text, char *draw, char *erase, size_t cap)
{
    if (!draw || !erase || cap == 0) return;
    const size_t lo = old_text ? strlen(old_text) : 0, ln = new_text ? strlen(new_text) : 0;
    size_t d = 0, e = 0;
    for (size_t i = 0; i < lo || i < ln; i++) {
        if (i < lo && i < ln) {
            if (old_text[i] == new_text[i]) {
                // A shared caret is kept in both strings, so what follows it has the same caret
                // before it as in the full line.
                const char same = new_text[i] == '^' ? '^' : ' ';
                // One place is always left for the terminator; text beyond cap is dropped.
                if (d + 1 < cap) draw[d++] = same;
                if (e + 1 < cap) erase[e++] = same;
            } else {
                if (d + 1 < cap) draw[d++] = new_text[i];
                if (e + 1 < cap) erase[e++] = old_text[i];
            }
        } else if (i < ln) {
            // Past the end of the shorter line only one string grows: new characters are only
            // drawn, old ones only erased.
            if (d + 1 < cap) draw[d++] = new_text[i];
        } else {
            if (e + 1 < cap) erase[e++] = old_text[i];
        }
    }
    draw[d] = '\0';
    erase[e] = '\0';
}

void readout_positions(int A, const int widths[3], int dx, int dy, int pw, int ph, int wh, int x[3], int y[3])
{
    for (int k = 0; k < 3; k++) {
        int xk = 5 - dx;
        if (xk >= pw - widths[k] - 9) xk = pw - widths[k] - 10;
        // The left limit comes last, so it wins when the pixmap is narrower than the text.
        if (xk <= 4) xk = 5;
        x[k] = xk;
    }
    // These are the tops of the lines: the first goes to the upper edge of the window, the other
    // two to the lower edge, 1.5 ascents apart. With A = 12, wh = 600 and dy = 0 they are 12, 558
    // and 576, and the last loop moves the 12 to 22.
    y[0] = A - dy;
    y[1] = int(wh - 3.5 * A - dy);
    y[2] = wh - 2 * A - dy;
    if (y[0] >= ph - 9) y[0] = ph - 10;
    if (y[1] > ph - 2 * A) y[1] = ph - 2 * A;
    // The third line has reached the pixmap's lower end, so the second moves up with it to keep
    // their distance.
    if (y[2] > ph - 2 * A) {
        y[2] = ph - 2 * A;
        y[1] = int(ph - 3.5 * A);
    }
    for (int k = 0; k < 3; k++)
        if (A + 9 >= y[k]) y[k] = A + 10;
}

// Readout state, from the first readout to the end of the process.
static char shown_lines[3][READOUT_LINE_SIZE];
// No computed position can be -1000, so the first readout finds every line moved and draws it
// whole.
static int line_x[3] = {-1000, -1000, -1000}, line_y[3] = {-1000, -1000, -1000};
static bool measured = false;
static int font_ascent = 0, font_descent = 0;
static int template_width[3];
// Set when the window no longer shows the remembered lines.
static bool lines_wiped = false;

// Only sets a flag; the next glyph readout then repaints whole lines instead of differences.
void readout_forget() { lines_wiped = true; }

// Points into the remembered text, which the next readout overwrites. An index outside 0 to 2
// gives an empty string.
const char *readout_line(int k) { return k >= 0 && k < 3 ? shown_lines[k] : ""; }

static void measure(XFontStruct *font)
{
    // Widths come from fixed long samples, not from the current text, so the lines do not shift
    // sideways as digits come and go.
    static const char *const templates[3] = {"I: 999999 [999], 100.00 A", "   Mm: 3000.0 3000.0",
                                             "Pixel: 20000 20000"};
    font_ascent = font->ascent;
    font_descent = font->descent;
    for (int k = 0; k < 3; k++) template_width[k] = XTextWidth(font, templates[k], int(strlen(templates[k])));
    measured = true;
}

static void draw_lines_glyphs(const char lines[3][READOUT_LINE_SIZE], const int *xs, const int *ys, int two_colour)
{
    for (int k = 0; k < 3; k++)
        draw_label_string(display, image_xwindow, image_gc, xs[k], ys[k], lines[k], int(strlen(lines[k])),
                          &glyphs_text, image_text_font, two_colour);
}

void draw_readout(int x, int y, int value, float isigma, float resolution)
{
    if (!image_shown || !display || !image_xwindow || !image_gc || !image_text_font) return;

    double ux = 0, uy = 0, mx = 0, my = 0;
    pixel_to_user_pixel(x, y, &ux, &uy);
    pixel_to_mm(x, y, &mx, &my);
    if (!measured) measure(image_text_font);
    const int A = font_ascent, D = font_descent;

    XSetFont(display, image_gc, image_text_font->fid);
    XSetForeground(display, image_gc, foreground_pixel);
    const bool glyph_mode = readout_glyphs == 1 && use_pixmap;

    // A negative resolution asks for the readout to be removed, and no new text is drawn.
    if (resolution < 0.0f) {
        if (glyph_mode) {
            // Drawing the old text with the tile puts the image back in the shape of the
            // characters only. The tile is not set here, so image_gc must already carry it.
            XSetFillStyle(display, image_gc, FillTiled);
            draw_lines_glyphs(shown_lines, line_x, line_y, 0);
            // Forgets the text and its place, so the next readout is not compared with characters
            // that are gone.
            for (int k = 0; k < 3; k++) {
                line_x[k] = line_y[k] = -1000;
                shown_lines[k][0] = '\0';
            }
            XSetFillStyle(display, image_gc, FillSolid);
        } else {
            // Limits the repaint to two rectangles: one for the first line, and one 2.5 text
            // heights tall that covers the other two.
            XRectangle clip[2];
            clip[0].x = short(line_x[0]);
            clip[0].y = short(line_y[0]);
            // A negative width would turn into a very large unsigned one.
            clip[0].width = (unsigned short)(template_width[0] > 0 ? template_width[0] : 0);
            clip[0].height = (unsigned short)(A + D);
            clip[1].x = short(line_x[1]);
            clip[1].y = short(line_y[1]);
            clip[1].width = (unsigned short)(template_width[1] > 0 ? template_width[1] : 0);
            clip[1].height = (unsigned short)(int(2.5 * (A + D)));
            XSetClipRectangles(display, image_gc, 0, 0, clip, 2, Unsorted);
            XSetForeground(display, image_gc, colors[0].pixel);
            XFillRectangle(display, image_drawable, image_gc, 0, 0, unsigned(pixmap_width),
                           unsigned(pixmap_height));
            XSetForeground(display, image_gc, foreground_pixel);
            redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
            // Without this, later drawing with image_gc would stay cut to the two rectangles.
            XSetClipMask(display, image_gc, None);
        }
        if (value_font) XSetFont(display, image_gc, value_font->fid);
        return;
    }

    char lines[3][READOUT_LINE_SIZE];
    format_readout_lines(value, isigma, resolution, mx, my, ux, uy, glyph_mode ? 1 : 0, lines);
    int nx[3], ny[3];
    readout_positions(A, template_width, drawing_area_x, drawing_area_y, pixmap_width, pixmap_height,
                      image_window_height, nx, ny);

    if (glyph_mode) {
        char draw[3][READOUT_LINE_SIZE], erase[3][READOUT_LINE_SIZE];
        // Differences are only valid while a line stays where it was, so each line is decided
        // separately.
        for (int k = 0; k < 3; k++) {
            if (lines_wiped || nx[k] != line_x[k] || ny[k] != line_y[k]) {
                // Nothing of the old line can be kept: repaint all of it from
                // the pixmap and draw the new one whole.
                copy_bounded(erase[k], READOUT_LINE_SIZE, shown_lines[k]);
                copy_bounded(draw[k], READOUT_LINE_SIZE, lines[k]);
            } else {
                readout_difference(shown_lines[k], lines[k], draw[k], erase[k], READOUT_LINE_SIZE);
            }
        }
        XSetFillStyle(display, image_gc, FillTiled);
        // Erasing uses the old positions and must come before the drawing, or it would remove
        // parts of new characters that overlap the old ones.
        draw_lines_glyphs(erase, line_x, line_y, 0);
        XSetFillStyle(display, image_gc, FillSolid);
        XSetForeground(display, image_gc, foreground_pixel);
        XSetBackground(display, image_gc, background_pixel);
        draw_lines_glyphs(draw, nx, ny, 1);
    } else {
        XSetFillStyle(display, image_gc, FillSolid);
        XSetForeground(display, image_gc, foreground_pixel);
        XSetBackground(display, image_gc, background_pixel);
        for (int k = 0; k < 3; k++) {
            const size_t old_len = strlen(shown_lines[k]), new_len = strlen(lines[k]);
            // The new text covers only its own length, so the tail of a longer old line is
            // overwritten with blanks first.
            if (new_len < old_len) {
                char blanked[READOUT_LINE_SIZE];
                copy_bounded(blanked, sizeof blanked, shown_lines[k]);
                for (size_t i = new_len; i < old_len; i++) blanked[i] = ' ';
                XDrawImageString(display, image_xwindow, image_gc, nx[k], ny[k] + A, blanked, int(old_len));
            }
        }
        // The positions are tops, while X draws text from the baseline, hence the added ascent.
        for (int k = 0; k < 3; k++)
            XDrawImageString(display, image_xwindow, image_gc, nx[k], ny[k] + A, lines[k], int(strlen(lines[k])));
    }
    // Remembered only after drawing, since both the erasing and the comparison above need the
    // previous lines.
    for (int k = 0; k < 3; k++) {
        copy_bounded(shown_lines[k], READOUT_LINE_SIZE, lines[k]);
        line_x[k] = nx[k];
        line_y[k] = ny[k];
    }
    lines_wiped = false;
    // Leaves image_gc with the value font, as the removal branch does, so the readout's font does
    // not carry over to later drawing.
    if (value_font) XSetFont(display, image_gc, value_font->fid);
}
