// Image display pipeline. Placeholders until the display lands: nothing is
// drawn and no display buffer is needed.
#include "imagedisplay/display.h"

Window image_xwindow = 0;
Drawable image_drawable = 0;
GC image_gc = nullptr;
int pixmap_width = 0, pixmap_height = 0;

int alloc_zoom_buffers(int, int, int) { return 1; }
void data_to_pixel(const int32_t *, unsigned char *, int, int, int, int, int) {}
void scale_image_truecolor() {}
void display_image(unsigned char *, Window, Drawable, GC, int, int, int, int, int) {}
void draw_readout(int, int, int, float, float) {}
int make_image_pixmap() { return 0; }
void draw_colorscale() {}
void redisplay(unsigned char *, Window, Drawable, GC, int, int, int, int, int) {}
