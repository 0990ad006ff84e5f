// Drawing in the Line window for the plots: text and lines in the window's GC
// and font, with every coordinate cut to what 16-bit X coordinates hold; and
// the drawing helpers the histogram and the profile plots share.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <vector>

struct plot_canvas {
    Display *dpy = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct *font = nullptr;
    int width = 0, height = 0;  // the window's drawing size

    // The Line window as the globals give it.
    static plot_canvas line_window();

    bool ready() const { return dpy && window && gc && font; }
    int ascent() const { return font ? font->ascent : 0; }
    int text_width(const char *text) const;
    // Text with its baseline at y: over the plot, or with the background
    // behind it (image_text).
    void text(int x, int y, const char *text) const;
    void image_text(int x, int y, const char *text) const;
    // An axis label with its baseline at y, moved inside the window where it
    // would reach beyond an edge, so that it is always written whole.
    void label(int x, int y, const char *text) const;
    void line(double x0, double y0, double x1, double y1) const;
    void clear() const;
    void foreground(unsigned long pixel) const;
};

// Segments gathered and sent in batches of about 4096, each cut to the window
// first.
class segment_batch {
public:
    explicit segment_batch(const plot_canvas &c) : canvas_(c) {}
    ~segment_batch() { flush(); }
    void add(double x0, double y0, double x1, double y1);
    void flush();

private:
    const plot_canvas &canvas_;
    std::vector<XSegment> segments_;
};

// Labelled vertical axis from ymin to ymax; returns the width of the topmost
// label, which the plots take as their left margin.
int draw_y_axis(Window window, GC gc, XFontStruct *font, int width, int height, double ymin, double ymax);
// A small plus sign centred on (x, y).
void draw_plus(Drawable drawable, GC gc, int x, int y);

// The zoom of a vertical-scale drag in progress, from the zoom base of the
// drag; current when no drag is under way.
double dragged_zoom(double base, double current);
