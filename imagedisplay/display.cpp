// Image display pipeline: scale, smooth or subsample, convert, put the XImage
// centred in the drawing area, then the border and the overlays.
#include "imagedisplay/display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/IntrinsicP.h>  // XtResizeWidget, XtMoveWidget
#include <X11/extensions/XShm.h>
#include <Xm/Xm.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/window_hooks.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/pixel_stats.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/readout.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/smoothing.h"
#include "imagedisplay/zoom.h"

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>  // XESetCloseDisplay
#undef min
#undef max

Window image_xwindow = 0;
Drawable image_drawable = 0;
GC image_gc = nullptr;
int pixmap_width = 0, pixmap_height = 0;
XFontStruct *image_text_font = nullptr;
XFontStruct *value_font = nullptr;
int image_window_width = 0, image_window_height = 0;
int drawing_area_x = 0, drawing_area_y = 0;
int shown_width = 0, shown_height = 0;
int image_offset_x = 0, image_offset_y = 0;
XImage *shown_ximage = nullptr;

// Buffer capacities: pixel_image and scaled_data hold buffer_pixels image
// pixels; ximage_data was sized with margin zoom_margin and holds ximage_bytes.
static size_t buffer_pixels = 0;
static double zoom_margin = 0.0;
static size_t ximage_bytes = 0;
static size_t buffer_pixel_bytes = 0;  // bytes per pixel pixel_image was made for
// What scaled_data currently holds: the shown size (-1: nothing) and whether
// it is smoothed and padded (32 times a mean).
static int scaled_width = -1, scaled_height = -1;
static int scaled_kind = -1;

static int scaled_kind_for(float scale)
{
    return (smoothing_threshold_holds(scale) ? 1 : 0) + (padsmooth == 1 ? 2 : 0);
}

static int last_width = -1, last_height = -1;
static float last_posted_scale = -1.0f;
// The visible area the drawing area was last placed for.
static int placed_window_width = -1, placed_window_height = -1;

size_t ximage_buffer_bytes() { return marimage.ximage_data ? ximage_bytes : 0; }

int shown_side(int side, float scale)
{
    const float product = float(side) * scale;
    const int n = saturate_to_int32(std::nearbyint(product));  // halves to even
    return n < 1 ? 1 : n;
}

float fitted_scale(int width, int height)
{
    if (width <= 0 || height <= 0) return 1.0f;
    const double ratio = std::fmin(double(image_window_width) / width, double(image_window_height) / height);
    float s = float(std::nearbyint(1000.0 * ratio) / 1000.0);
    if (s < 0.01f) s = 0.01f;
    return s;
}

int smoothing_threshold_holds(float scale)
{
    return smooth_threshold == 100 || (smooth_threshold == 50 && scale <= 0.5f) ||
           (smooth_threshold == 25 && scale <= 0.25f);
}

// Grows ximage_data to at least bytes; false (after a message) when memory runs out.
static bool ensure_ximage_bytes(size_t bytes)
{
    if (bytes <= ximage_bytes && marimage.ximage_data) return true;
    free(marimage.ximage_data);
    marimage.ximage_data = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (!marimage.ximage_data) {
        fprintf(stderr, "Error: not enough memory, size=%d\n", saturate_to_int32(double(bytes)));
        ximage_bytes = 0;
        buffer_pixels = 0;
        return false;
    }
    ximage_bytes = bytes;
    return true;
}

int alloc_zoom_buffers(int width, int height, int fit)
{
    if (image_width <= 0 || image_height <= 0) return 1;
    const int64_t w = width < 2 ? 3 : (int64_t(width) | 1);
    const int64_t h = height < 2 ? 3 : (int64_t(height) | 1);
    size_t n = 0;
    if (!checked_pixel_count(w, h, &n)) {
        fprintf(stderr, "Error: not enough memory, size=%d\n", saturate_to_int32(double(w) * double(h)));
        return -1;
    }
    double z;
    if (fit) {
        const double ratio =
            std::fmin(double(image_window_width) / image_width, double(image_window_height) / image_height);
        z = std::fmax(0.51, std::nearbyint(1000.0 * ratio) / 1000.0 + 0.1);
    } else {
        z = scale_factor + 0.1;
    }
    const size_t bpp = size_t(bytes_per_pixel < 1 ? 1 : bytes_per_pixel);

    if (n > buffer_pixels || bpp != buffer_pixel_bytes || !marimage.pixel_image || !marimage.scaled_data) {
        buffer_pixel_bytes = bpp;
        free(marimage.scaled_data);
        free(marimage.pixel_image);
        marimage.scaled_data = static_cast<int32_t *>(malloc(n * 4));
        marimage.pixel_image = static_cast<unsigned char *>(malloc(n * bpp));
        scaled_width = scaled_height = -1;
        if (!marimage.scaled_data || !marimage.pixel_image) {
            free(marimage.scaled_data);
            free(marimage.pixel_image);
            marimage.scaled_data = nullptr;
            marimage.pixel_image = nullptr;
            buffer_pixels = 0;
            return -1;
        }
    } else if (!(std::floor(double(n) * z * z) > std::floor(double(buffer_pixels) * zoom_margin * zoom_margin)) &&
               marimage.ximage_data) {
        return 1;
    }
    // A fresh XImage buffer for the new size or margin.
    const double bytes = std::floor(double(n) * z * z * double(bpp));
    free(marimage.ximage_data);
    marimage.ximage_data = nullptr;
    ximage_bytes = 0;
    if (bytes < double(MAX_IMAGE_PIXELS) * 64.0)
        marimage.ximage_data = static_cast<unsigned char *>(malloc(bytes >= 1.0 ? size_t(bytes) : 1));
    if (!marimage.ximage_data) {
        fprintf(stderr, "Error: not enough memory, size=%d\n", saturate_to_int32(double(n)));
        buffer_pixels = 0;
        return -1;
    }
    ximage_bytes = bytes >= 1.0 ? size_t(bytes) : 1;
    zoom_margin = z;
    buffer_pixels = n;
    return 1;
}

// The display buffers hold a whole image of the current size.
static bool buffers_hold_image(int width, int height)
{
    size_t n = 0;
    return marimage.pixel_image && marimage.scaled_data && checked_pixel_count(width, height, &n) &&
           n <= buffer_pixels && buffer_pixel_bytes == size_t(bytes_per_pixel);
}

// ---- The frame reduced ahead ----
//
// A step's next frame is read on another thread while the current one is
// shown, and its box mean at the shown size is made there too: the pass over
// the whole frame is then no longer between the step and the picture. What
// was made is used by the display of the read that took it, when the values
// are still those it was made from and the display would reduce them alike;
// never later.

namespace {

long reductions_taken = 0;

// What the display would ask of a width x height frame's reduction at the
// current settings; width 0 when it would not box-filter the frame.
reduction_request request_for(int width, int height, float scale)
{
    reduction_request r;
    int n = 0, ow = 0, oh = 0;
    if (!direct_pixels || !(scale < 1.0f) || smooth_threshold == 0 || !smoothing_threshold_holds(scale) ||
        rotate_angle != 0 || flip_flags != 0 || log_scale || pixel_mask_loaded == 1 ||
        !z_filter3_box_plan(width, height, scale, &n, &ow, &oh))
        return r;
    r.width = width;
    r.height = height;
    r.scale = scale;
    r.box = n;
    r.out_w = ow;
    r.out_h = oh;
    r.overload = overload_value;
    r.show_overload = show_overload != 0;
    return r;
}

// The reduction made ahead into scaled_data, when it is that of the current
// values at this scale; used up either way.
bool take_reduction_ahead(float scale)
{
    frame_work *kept = work_kept_for_this_read();
    if (!kept || !kept->has_reduction || !marimage.data) return false;
    kept->has_reduction = false;
    const frame_reduction &m = kept->reduction;
    const reduction_request now = request_for(image_width, image_height, scale);
    size_t count = 0;
    if (now.width == 0 || !now.same(m.made_for) ||
        m.count_over != (show_overload != 0 && data_max >= overload_value) ||
        !checked_pixel_count(now.out_w, now.out_h, &count) || m.values.size() < count)
        return false;
    memcpy(marimage.scaled_data, m.values.data(), count * sizeof(int32_t));
    reductions_taken++;
    return true;
}

}  // namespace

reduction_request reduction_to_ask(int width, int height)
{
    const float scale = fit_to_window == 1 ? fitted_scale(width, height) : float(scale_factor);
    return request_for(width, height, scale);
}

void make_reduction_apart(const int32_t *values, int minimum, int maximum, const reduction_request &ask,
                          frame_reduction *into)
{
    if (!into) return;
    into->made_for = reduction_request();
    size_t count = 0;
    if (!values || ask.width < 1 || ask.height < 1 || !checked_pixel_count(ask.out_w, ask.out_h, &count)) return;
    into->values.resize(count);
    into->count_over = ask.show_overload && maximum >= ask.overload;
    const int64_t largest =
        std::max(std::llabs(static_cast<long long>(minimum)), std::llabs(static_cast<long long>(maximum)));
    box_filter_counting(values, ask.width, ask.height, into->values.data(), ask.scale, ask.box, ask.out_w,
                        ask.out_h, ask.overload, into->count_over, largest);
    into->made_for = ask;
}

void stage_reduction_made(const int32_t *values, frame_reduction *made)
{
    frame_work &w = work_of_this_read();
    w.has_reduction = false;
    if (!values || !made || made->made_for.width < 1) return;
    w.reduction.made_for = made->made_for;
    w.reduction.count_over = made->count_over;
    w.reduction.values.swap(made->values);
    w.has_reduction = true;
}

void forget_reduction_ahead()
{
    if (frame_work *kept = work_kept_for_this_read()) kept->has_reduction = false;
}

long reductions_ahead_taken() { return reductions_taken; }

// Reduces the values into scaled_data at the shown size (smoothed or subsampled).
static void prepare_scaled_values(float scale)
{
    if (!marimage.data || !buffers_hold_image(image_width, image_height)) return;
    const int sw = shown_side(image_width, scale), sh = shown_side(image_height, scale);
    if (smoothing_threshold_holds(scale) || padsmooth == 1) {
        if (!take_reduction_ahead(scale))
            z_filter3(marimage.data, image_width, image_height, marimage.scaled_data, scale);
    } else if (zoom_image_truecolor(marimage.data, image_width, image_height, marimage.scaled_data, scale) != 0) {
        return;
    }
    scaled_width = sw;
    scaled_height = sh;
    scaled_kind = scaled_kind_for(scale);
}

void scale_image_truecolor()
{
    if (!image_width || !image_height || !direct_pixels) return;
    if (debug_mode) fprintf(stderr, "Called scale_image_truecolor\n");
    if (fit_to_window == 1) scale_factor = fitted_scale(image_width, image_height);
    const float scale = float(scale_factor);
    if (debug_mode) fprintf(stderr, "scale_factor=%f\n", scale);
    if (!buffers_hold_image(image_width, image_height) || !marimage.data) return;
    if (scale >= 1.0f)
        data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min, contrast_max,
                      ncolors);
    else
        prepare_scaled_values(scale);
}

void enlarge_pixels(const unsigned char *src, int width, int height, int pixel_bytes, unsigned char *dst,
                    int out_width, int out_height, float scale)
{
    if (!src || !dst || width < 1 || height < 1 || out_width < 1 || out_height < 1 || scale <= 0) return;
    std::vector<int> column(static_cast<size_t>(out_width));
    for (int k = 0; k < out_width; k++) {
        int c = int(float(k) / scale);
        column[size_t(k)] = c < width ? c : width - 1;
    }
    const size_t pb = size_t(pixel_bytes);
    for (int r = 0; r < out_height; r++) {
        int sr = int(float(r) / scale);
        if (sr >= height) sr = height - 1;
        const unsigned char *row = src + size_t(sr) * size_t(width) * pb;
        unsigned char *out = dst + size_t(r) * size_t(out_width) * pb;
        if (r > 0 && int(float(r - 1) / scale) == sr) {
            memcpy(out, out - size_t(out_width) * pb, size_t(out_width) * pb);  // same source row
            continue;
        }
        switch (pixel_bytes) {
        case 1:
            for (int k = 0; k < out_width; k++) out[k] = row[column[size_t(k)]];
            break;
        case 2: {
            const uint16_t *s = reinterpret_cast<const uint16_t *>(row);
            uint16_t *d = reinterpret_cast<uint16_t *>(out);
            for (int k = 0; k < out_width; k++) d[k] = s[column[size_t(k)]];
            break;
        }
        default: {
            const uint32_t *s = reinterpret_cast<const uint32_t *>(row);
            uint32_t *d = reinterpret_cast<uint32_t *>(out);
            for (int k = 0; k < out_width; k++) d[k] = s[column[size_t(k)]];
            break;
        }
        }
    }
}

// Subsamples the full-size pixels into ximage_data with the zoom of the pixel width.
static int subsample_pixels(const unsigned char *frame, int width, int height, float scale)
{
    switch (bytes_per_pixel) {
    case 1: return zoom_image_byte(frame, width, height, marimage.ximage_data, scale);
    case 2:
        return zoom_image_short(reinterpret_cast<const uint16_t *>(frame), width, height,
                                reinterpret_cast<uint16_t *>(marimage.ximage_data), scale);
    default:
        return zoom_image_int(reinterpret_cast<const int32_t *>(frame), width, height,
                              reinterpret_cast<int32_t *>(marimage.ximage_data), scale);
    }
}

// The drawing area is as large as the backing pixmap and usually reaches
// beyond the bulletin board around it. A geometry request would be refused
// (the board could only grant it by growing the shell, which does not resize
// for its children), so the drawing area is configured directly: the board
// keeps its size and the drawing area's window is clipped to it.
void resize_drawing_area(int width, int height)
{
    if (width < 1 || height < 1) return;
    if (image_drawingArea)
        XtResizeWidget(image_drawingArea, Dimension(width), Dimension(height), 0);
    else if (image_xwindow && display)
        XResizeWindow(display, image_xwindow, unsigned(width), unsigned(height));
}

// Through the toolkit whenever the widget exists: a window moved behind its
// back would leave the widget's own record of its place stale, and a later
// move to that recorded place would then be skipped as a no-op.
static void paint_whole_before_showing(int x, int y);

static void move_drawing_area(int x, int y)
{
    paint_whole_before_showing(x, y);
    if (x != drawing_area_x || y != drawing_area_y) readout_forget();
    drawing_area_x = x;
    drawing_area_y = y;
    if (image_drawingArea)
        XtMoveWidget(image_drawingArea, Position(x), Position(y));
    else if (image_xwindow && display)
        XMoveWindow(display, image_xwindow, x, y);
}

bool frame_reachable_at(int x, int y)
{
    const int left = x + image_offset_x, top = y + image_offset_y;
    return left + shown_width >= 10 && top + shown_height >= 10 && left < image_window_width - 9 &&
           top < image_window_height - 9;
}

bool pan_drawing_area(int x, int y)
{
    if (x < 10 - pixmap_width || y < 10 - pixmap_height || x >= image_window_width - 9 ||
        y >= image_window_height - 9)
        return false;
    if (image_shown && !frame_reachable_at(x, y)) return false;
    move_drawing_area(x, y);
    return true;
}

// Border rectangle, rings, window refresh, beam centre and spots.
static void draw_frame_and_overlays(Window window, Drawable drawable, GC gc, bool mark_shown)
{
    if (border_flags & 2) {
        XSetForeground(display, gc, colors[ncolors > 0 ? ncolors - 1 : 0].pixel);
        XSetLineAttributes(display, gc, 1, LineSolid, CapProjecting, JoinMiter);
        XDrawRectangle(display, drawable, gc, image_offset_x - 1, image_offset_y - 1, unsigned(shown_width + 1),
                       unsigned(shown_height + 1));
        XSetLineAttributes(display, gc, 1, LineDoubleDash, CapProjecting, JoinMiter);
        XSetForeground(display, gc, foreground_pixel);
    }
    if (mark_shown) image_shown = 1;
    if (ring_mode != RINGS_OFF) draw_rings();
    if (use_pixmap) XClearWindow(display, window);
    if (mark_shown || image_shown) draw_beam_center(1);
    if (predictions_shown && predictions_loaded) draw_predictions_image(-1);
}

// ---- What the backing pixmap holds ----
//
// A frame shown reduced sits in a pixmap that may be many times the size of
// the visible area (it is as large as the frame at full size, for panning at
// scale 1). Clearing all of it at every frame made the X server clear up to
// tens of megabytes per step of a movie before it took the new picture. So a
// reduced frame clears only the part of the drawing area the visible area
// shows; the rest keeps what earlier frames and overlays left there until a
// pan or a move would bring it into view, and is painted whole just before.

struct rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    bool holds(const rect &r) const { return r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1; }
};

// The part cleared at the last display, in drawing-area coordinates, and the
// drawable and size it belongs to; painted_whole when nothing else is stale.
static rect painted_part;
static Drawable painted_drawable = 0;
static int painted_pw = 0, painted_ph = 0;
static bool painted_whole = false;
// The frame and what shows it, kept for painting the rest later.
static Window painted_window = 0;
static GC painted_gc = nullptr;

// Pixels added on each side of the visible part: the drawing area's border
// and the board's margins, which move its window by a few pixels.
constexpr int VISIBLE_MARGIN = 16;

// The part of a pw x ph drawing area placed at (x, y) that the visible area shows.
static rect visible_part(int x, int y, int pw, int ph)
{
    rect r;
    r.x0 = std::max(0, -x - VISIBLE_MARGIN);
    r.y0 = std::max(0, -y - VISIBLE_MARGIN);
    r.x1 = std::min(pw, image_window_width - x + VISIBLE_MARGIN);
    r.y1 = std::min(ph, image_window_height - y + VISIBLE_MARGIN);
    if (r.x1 < r.x0) r.x1 = r.x0;
    if (r.y1 < r.y0) r.y1 = r.y0;
    return r;
}

static void fill_rect(Drawable drawable, GC gc, const rect &r)
{
    XSetForeground(display, gc, colors[0].pixel);
    if (r.x1 > r.x0 && r.y1 > r.y0)
        XFillRectangle(display, drawable, gc, r.x0, r.y0, unsigned(r.x1 - r.x0), unsigned(r.y1 - r.y0));
    XSetForeground(display, gc, foreground_pixel);
}

// Clears the drawable for a frame shown with the drawing area at (x, y): the
// whole of it, or only the visible part of a pixmap much larger than the
// visible area while the frame is shown reduced.
static void fill_background(Drawable drawable, Window window, GC gc, int pw, int ph, int x, int y)
{
    rect whole;
    whole.x1 = pw > 0 ? pw : 0;
    whole.y1 = ph > 0 ? ph : 0;
    const rect seen = visible_part(x, y, whole.x1, whole.y1);
    const double seen_area = double(seen.x1 - seen.x0) * double(seen.y1 - seen.y0);
    const bool part =
        drawable != window && float(scale_factor) < 1.0f && double(whole.x1) * double(whole.y1) > 2.0 * seen_area;
    fill_rect(drawable, gc, part ? seen : whole);
    painted_part = part ? seen : whole;
    painted_whole = !part;
    painted_drawable = drawable;
    painted_window = window;
    painted_gc = gc;
    painted_pw = whole.x1;
    painted_ph = whole.y1;
}

// ---- The frame through shared memory ----
//
// A reduced frame of a large detector is over a megabyte of pixels. Through
// the connection the server takes them in small pieces, each a wake-up of the
// server and of the viewer, and grows its request buffer for each frame. A
// server on this machine takes them from a shared memory segment instead, and
// the request is a few bytes. A server that cannot (another machine, no
// extension, a refused attach) gets the pixels through the connection.

namespace {

struct shared_frame {
    Display *dpy = nullptr;  // the server the segment is attached to
    bool usable = false;
    XShmSegmentInfo info{};
    size_t bytes = 0;
    // The last put's request: the segment is the server's until it is processed.
    unsigned long put_serial = 0;
    bool pending = false;
};
shared_frame shm_frame;
bool attach_refused = false;

int refuse_attach(Display *, XErrorEvent *)
{
    attach_refused = true;
    return 0;
}

void drop_segment()
{
    if (shm_frame.info.shmaddr) {
        if (shm_frame.dpy == display && shm_frame.info.shmseg) {
            XShmDetach(display, &shm_frame.info);
            XSync(display, False);
        }
        shmdt(shm_frame.info.shmaddr);
    }
    shm_frame.info = XShmSegmentInfo{};
    shm_frame.bytes = 0;
    shm_frame.pending = false;
}

// A closed connection takes its segment with it: a later connection (which
// may get the same address) starts afresh.
int forget_closed_display(Display *closed, XExtCodes *)
{
    if (shm_frame.dpy == closed) {
        if (shm_frame.info.shmaddr) shmdt(shm_frame.info.shmaddr);
        shm_frame = shared_frame();
    }
    return 0;
}

// A segment of at least bytes attached to the server; false when the
// connection must carry the pixels.
bool shared_segment(size_t bytes)
{
    if (shm_frame.dpy != display) {
        if (shm_frame.info.shmaddr) shmdt(shm_frame.info.shmaddr);  // the old server's
        shm_frame = shared_frame();
        shm_frame.dpy = display;
        XExtCodes *codes = XAddExtension(display);
        shm_frame.usable = codes && XShmQueryExtension(display) == True;
        if (codes) XESetCloseDisplay(display, codes->extension, forget_closed_display);
    }
    if (!shm_frame.usable) return false;
    if (bytes <= shm_frame.bytes) return true;
    drop_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        shm_frame.usable = false;
        return false;
    }
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        shm_frame.usable = false;
        return false;
    }
    shm_frame.info.shmid = id;
    shm_frame.info.shmaddr = static_cast<char *>(address);
    shm_frame.info.readOnly = True;
    XSync(display, False);
    attach_refused = false;
    XErrorHandler previous = XSetErrorHandler(refuse_attach);
    const Bool sent = XShmAttach(display, &shm_frame.info);
    XSync(display, False);
    XSetErrorHandler(previous);
    // Gone with the last detach, also when the viewer ends without one.
    shmctl(id, IPC_RMID, nullptr);
    if (!sent || attach_refused) {
        shmdt(address);
        shm_frame.info = XShmSegmentInfo{};
        shm_frame.usable = false;
        return false;
    }
    shm_frame.bytes = bytes;
    return true;
}

// Puts the shown frame through the segment; false when it cannot.
bool put_shared(Drawable drawable, GC gc)
{
    const XImage *frame = shown_ximage;
    if (!frame || shown_width < 1 || shown_height < 1) return false;
    XImage *image = XShmCreateImage(display, visual, unsigned(frame->depth), ZPixmap, nullptr, &shm_frame.info,
                                    unsigned(shown_width), unsigned(shown_height));
    if (!image) return false;
    const size_t line = size_t(image->bytes_per_line), rows = size_t(shown_height);
    const bool same_pixels =
        image->bits_per_pixel == frame->bits_per_pixel && image->byte_order == frame->byte_order;
    if (!same_pixels || !shared_segment(line * rows)) {
        image->obdata = nullptr;
        XDestroyImage(image);
        return false;
    }
    // The segment still feeds the last put until the server has processed it.
    if (shm_frame.pending && long(LastKnownRequestProcessed(display) - shm_frame.put_serial) < 0)
        XSync(display, False);
    image->data = shm_frame.info.shmaddr;
    const size_t from_line = size_t(frame->bytes_per_line);
    const size_t row_bytes = std::min(line, from_line);
    if (line == from_line) {
        memcpy(image->data, frame->data, line * rows);
    } else {
        for (size_t r = 0; r < rows; r++) memcpy(image->data + r * line, frame->data + r * from_line, row_bytes);
    }
    shm_frame.put_serial = NextRequest(display);
    XShmPutImage(display, drawable, gc, image, 0, 0, image_offset_x, image_offset_y, unsigned(shown_width),
                 unsigned(shown_height), False);
    shm_frame.pending = true;
    image->data = nullptr;  // the segment and its record stay
    image->obdata = nullptr;
    XDestroyImage(image);
    return true;
}

}  // namespace

// Puts the shown frame at its offsets (unless the display is off).
static void put_shown_frame(Drawable drawable, GC gc)
{
    if (no_display) return;
    if (put_shared(drawable, gc)) return;
    XPutImage(display, drawable, gc, shown_ximage, 0, 0, image_offset_x, image_offset_y, unsigned(shown_width),
              unsigned(shown_height));
}

// Before the drawing area shows other parts of a partly painted pixmap (a
// pan, a move): the whole pixmap is cleared and the frame and its overlays
// are drawn again.
static void paint_whole_before_showing(int x, int y)
{
    if (painted_whole || !painted_drawable || painted_drawable != image_drawable || !shown_ximage || !display)
        return;
    if (painted_pw != pixmap_width || painted_ph != pixmap_height) return;  // a new frame follows
    if (painted_part.holds(visible_part(x, y, painted_pw, painted_ph))) return;
    rect whole;
    whole.x1 = painted_pw;
    whole.y1 = painted_ph;
    fill_rect(painted_drawable, painted_gc, whole);
    painted_part = whole;
    painted_whole = true;
    put_shown_frame(painted_drawable, painted_gc);
    draw_frame_and_overlays(painted_window, painted_drawable, painted_gc, false);
}

bool backing_pixmap_painted_whole() { return painted_whole; }

void display_image(unsigned char *frame, Window window, Drawable drawable, GC gc, int width, int height,
                   int image_depth, int pw, int ph)
{
    if (debug_mode) fprintf(stderr, "Called display_image.\n");
    if (width == 0 || height == 0 || !window || !display || !gc) return;

    const bool size_changed = height != last_height || width != last_width;
    if (size_changed && height > 0) {
        last_width = width;
        last_height = height;
    }

    float scale = float(scale_factor);
    if (fit_to_window == 1) {
        scale = fitted_scale(width, height);
        scale_factor = scale;
        if (scale != last_posted_scale) {
            char text[64];
            format_bounded(text, sizeof text, "Scale factor: %1.2f", scale);
            post_message(text);
            last_posted_scale = scale;
        }
    }
    if (!(scale > 0.0f)) return;
    shown_width = shown_side(width, scale);
    shown_height = shown_side(height, scale);

    if (alloc_zoom_buffers(width, height, 0) == -1) {
        post_message("vesk: not enough memory...");
        return;
    }
    // Every buffer written below must hold what is written into it: the image
    // at full size, the values at the shown size, the pixels at the shown size.
    if (!frame || !buffers_hold_image(width, height) || !marimage.data) return;
    const size_t bpp = size_t(bytes_per_pixel);
    size_t shown_count = 0;
    if (!checked_pixel_count(shown_width, shown_height, &shown_count) || !ensure_ximage_bytes(shown_count * bpp)) {
        post_message("vesk: not enough memory...");
        return;
    }
    if (scale < 1.0f && shown_count > buffer_pixels) return;

    const bool direct = direct_pixels != 0;
    const bool allowed = smooth_threshold != 0;
    const bool holds = allowed && smoothing_threshold_holds(scale);
    unsigned char *ximage_pixels = marimage.ximage_data;
    // The reduced values prepared earlier are used only when they were made
    // for this shown size and smoothing.
    const bool scaled_current =
        scaled_width == shown_width && scaled_height == shown_height && scaled_kind == scaled_kind_for(scale);

    if (scale > 1.0f) {
        if (direct) data_to_pixel(marimage.data, frame, width, height, contrast_min, contrast_max, ncolors);
        enlarge_pixels(frame, width, height, int(bpp), ximage_pixels, shown_width, shown_height, scale);
    } else if (scale == 1.0f && !allowed) {
        ximage_pixels = frame;
    } else if (scale < 1.0f && !allowed && direct) {
        if (debug_mode) fprintf(stderr, "fast TrueColor data_to_pixel\n");
        if (!scaled_current) prepare_scaled_values(scale);
        data_to_pixel_scaled(marimage.scaled_data, ximage_pixels, shown_width, shown_height, contrast_min,
                             contrast_max, ncolors);
    } else if (scale < 1.0f && !allowed) {
        if (debug_mode) fprintf(stderr, "normal data_to_pixel\n");
        if (subsample_pixels(frame, width, height, scale) != 0) return;
    } else if (scale < 1.0f && direct) {
        if (!scaled_current) prepare_scaled_values(scale);
        if (padsmooth == 1)
            data_to_pixel_scaled(marimage.scaled_data, ximage_pixels, shown_width, shown_height, contrast_min,
                                 contrast_max, ncolors);
        else
            data_to_pixel(marimage.scaled_data, ximage_pixels, shown_width, shown_height, contrast_min,
                          contrast_max, ncolors);
    } else if (holds && padsmooth == 1 && scale < 1.0f) {
        z_filter3(marimage.data, width, height, marimage.scaled_data, scale);
        scaled_width = shown_width;
        scaled_height = shown_height;
        scaled_kind = scaled_kind_for(scale);
        data_to_pixel_scaled(marimage.scaled_data, ximage_pixels, shown_width, shown_height, contrast_min,
                             contrast_max, ncolors);
    } else if (holds) {
        z_filter2(marimage.data, width, height, ximage_pixels, scale);
    } else if (scale == 1.0f) {
        ximage_pixels = frame;
    } else {
        if (subsample_pixels(frame, width, height, scale) != 0) return;
    }

    if (shown_ximage) {
        shown_ximage->data = nullptr;  // the buffers stay ours
        XDestroyImage(shown_ximage);
        shown_ximage = nullptr;
    }
    shown_ximage =
        XCreateImage(display, visual, unsigned(image_depth), ZPixmap, 0, reinterpret_cast<char *>(ximage_pixels),
                     unsigned(shown_width), unsigned(shown_height), 8, 0);
    if (!shown_ximage) return;

    image_offset_x = (pw - shown_width) / 2;
    image_offset_y = (ph - shown_height) / 2;

    // Where the drawing area will be: in the middle for the first frame, a
    // new frame size and a fit; while autoload follows a collection the
    // user's pan stays from frame to frame of one size (a fit to a resized
    // window places the frame afresh). A pan that would leave the frame out
    // of sight (made at a larger scale) is given up too.
    const int middle_x = (image_window_width - pw) / 2 - 1, middle_y = (image_window_height - ph) / 2 - 1;
    const bool window_changed =
        image_window_width != placed_window_width || image_window_height != placed_window_height;
    bool move = false;
    if (!image_shown || size_changed)
        move = true;
    else if (fit_to_window == 1 && (!autoload || window_changed))
        move = true;
    else
        move = !frame_reachable_at(drawing_area_x, drawing_area_y);
    placed_window_width = image_window_width;
    placed_window_height = image_window_height;
    fill_background(drawable, window, gc, pw, ph, move ? middle_x : drawing_area_x,
                    move ? middle_y : drawing_area_y);

    if (debug_mode) fprintf(stderr, "XPutImage1\n");
    if (exit_after_load) end_program(0);
    put_shown_frame(drawable, gc);
    if (move) move_drawing_area(middle_x, middle_y);
    readout_forget();
    draw_frame_and_overlays(window, drawable, gc, true);
}

void redisplay(unsigned char *frame, Window window, Drawable drawable, GC gc, int width, int height,
               int image_depth, int pw, int ph)
{
    if (!window || !shown_ximage || image_width == 0 || image_height == 0 || !display || !gc) return;
    if (debug_mode) fprintf(stderr, "Called redisplay\n");
    readout_forget();
    fill_background(drawable, window, gc, pw, ph, drawing_area_x, drawing_area_y);
    if (debug_mode) fprintf(stderr, "XPutImage10\n");
    if (exit_after_load) end_program(0);
    put_shown_frame(drawable, gc);
    draw_frame_and_overlays(window, drawable, gc, false);
}

void redraw_image()
{
    if (debug_mode) fprintf(stderr, "Called redraw_image.\n");
    if (image_shown && buffers_hold_image(image_width, image_height) && marimage.data) {
        const float scale = float(scale_factor);
        if (!direct_pixels)
            data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min,
                          contrast_max, ncolors);
        else if (smoothing_chosen == 1 && scale <= 1.0f)
            scale_image_truecolor();
        else if (scale > 0.5f || smooth_threshold == 0)
            data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min,
                          contrast_max, ncolors);
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
        if (hooks.magnify_shown && hooks.magnify_shown())
            draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    }
    draw_colorscale();
}
