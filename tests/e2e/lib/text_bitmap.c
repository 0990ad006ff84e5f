/* Prints how a text looks in an X font: the size, then one line per pixel row
 * with "#" for ink and "." for the rest, as XDrawString draws it from the
 * top of the font's ascent. Usage: text_bitmap FONT TEXT */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: text_bitmap FONT TEXT\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "text_bitmap: cannot open display\n");
        return 1;
    }
    XFontStruct *font = XLoadQueryFont(dpy, argv[1]);
    if (!font) {
        fprintf(stderr, "text_bitmap: no font %s\n", argv[1]);
        return 1;
    }
    const char *text = argv[2];
    const int n = (int)strlen(text);
    const int w = XTextWidth(font, text, n), h = font->ascent + font->descent;
    if (w < 1 || h < 1) return 1;
    Pixmap p = XCreatePixmap(dpy, DefaultRootWindow(dpy), (unsigned)w, (unsigned)h, 1);
    XGCValues v;
    v.foreground = 0;
    v.font = font->fid;
    GC gc = XCreateGC(dpy, p, GCForeground | GCFont, &v);
    XFillRectangle(dpy, p, gc, 0, 0, (unsigned)w, (unsigned)h);
    XSetForeground(dpy, gc, 1);
    XDrawString(dpy, p, gc, 0, font->ascent, text, n);
    XImage *img = XGetImage(dpy, p, 0, 0, (unsigned)w, (unsigned)h, 1, XYPixmap);
    if (!img) return 1;
    printf("%d %d\n", w, h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) putchar(XGetPixel(img, x, y) ? '#' : '.');
        putchar('\n');
    }
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return 0;
}
