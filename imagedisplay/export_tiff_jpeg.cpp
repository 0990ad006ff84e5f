// TIFF and JPEG export.
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/visuals.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/safety.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <tiffio.h>
#include <jpeglib.h>

namespace {

// Only the verdict of checked_pixel_count matters here; the count itself is dropped. The TIFF
// writers ask before opening a handle, so a refused size leaves nothing to close.
bool sizes_ok(int width, int height, const char *name)
{
    size_t n = 0;
    if (checked_pixel_count(width, height, &n)) return true;
    fprintf(stderr, "error: can not write %s: bad image size %d x %d\n", name, width, height);
    return false;
}

// The picture asked for lies inside the XImage read back.
bool fits_image(const XImage *image, int width, int height, const char *name)
{
    // Checks the upper bounds only. Zero or negative sizes pass here and are left to sizes_ok.
    if (width <= image->width && height <= image->height) return true;
    fprintf(stderr, "error: can not write %s: %d x %d is larger than the picture (%d x %d)\n", name, width, height,
            image->width, image->height);
    return false;
}

// X colour components are 16 bits wide and the export wants 8, so 0xffff becomes 255 and 0x8000
// becomes 128.
unsigned char high_byte(unsigned short v) { return static_cast<unsigned char>(v >> 8); }

// Index into a pixel-to-colour table of 256 entries (one byte per pixel) or
// 65536 (wider pixels); larger pixel values read the last entry.
unsigned long table_index(unsigned long p)
{
    const unsigned long last = bytes_per_pixel == 1 ? 255UL : 65535UL;
    return p > last ? last : p;
}

// ---- TIFF ----------------------------------------------------------------------

struct tiff_handle {
    // Null means there is nothing left to close. write_tiff_rows closes the file itself and resets
    // this, so the destructor only acts when a writer leaves before that point.
    TIFF *tif = nullptr;
    ~tiff_handle()
    {
        if (tif) TIFFClose(tif);
    }
};

// The reason of the last failed system call, or a plain word when the
// library failed without one.
const char *failure_reason(int e) { return e ? strerror(e) : "write error"; }

// The library writes through a descriptor of its own on the stream's file
// (which it closes), under the output's own name, so that its messages too
// name the file the user asked for, not a temporary. The stream stays open
// for its owner, whose close then reports what the file system reports.
TIFF *open_tiff(FILE *out, const char *name)
{
    // The duplicate shares the file offset with the stream, so whatever the stream still buffers
    // has to reach the file before the library starts writing. A null stream, a failed flush and a
    // failed duplication all end as -1.
    const int fd = out && fflush(out) == 0 ? fcntl(fileno(out), F_DUPFD_CLOEXEC, 0) : -1;
    TIFF *tif = fd >= 0 ? TIFFFdOpen(fd, name, "w") : nullptr;
    if (!tif) {
        // Copied at once, because close may overwrite errno before the message is printed.
        const int e = errno;
        // After a failed TIFFFdOpen the descriptor still belongs to this function; after a
        // successful one TIFFClose closes it.
        if (fd >= 0) close(fd);
        fprintf(stderr, "error: can not open file: %s: %s\n", name, failure_reason(e));
    }
    return tif;
}

// Has to run before set_colormap and set_strips: the library sizes the colormap from the bits per
// sample, and the scanline from width, samples and bits. The casts on width and height matter
// because TIFFSetField is variadic and converts nothing.
void set_common_tags(TIFF *tif, int width, int height, int samples, int bits, int photometric)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
}

// table must hold at least 256 entries. TIFF colormaps are 16 bits per component, like XColor, so
// values go over unscaled. The library copies the arrays, which is why the static buffers can be
// refilled for the next file.
void set_colormap(TIFF *tif, const XColor *table)
{
    static uint16_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; i++) {
        red[i] = table[i].red;
        green[i] = table[i].green;
        blue[i] = table[i].blue;
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
}

// RowsPerStrip from the library's scanline size; L is what each row supplies.
void set_strips(TIFF *tif, int64_t line_bytes, int width, bool set_rows_per_strip)
{
    // line_bytes only feeds the debug trace; the strip size comes from the library's own figure.
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (debug_mode) {
        fprintf(stderr, "linebytes=%lld image_width=%d scanline=%lld\n", static_cast<long long>(line_bytes), width,
                static_cast<long long>(scanline));
    }
    if (set_rows_per_strip) {
        // Aims at strips of about 8 KB. An RGB row of 1000 pixels takes 3000 bytes, giving 8192 /
        // 3000 = 2 rows; a row longer than 8192 bytes gives 0, which is raised to 1 below.
        uint32_t rows = scanline > 0 ? static_cast<uint32_t>(8192 / scanline) : 1;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows == 0 ? 1u : rows);
    }
}

// Writes rows 0..height-1 from row(y); closes the file; 1 when everything
// reached the file.
template <typename RowFn> int write_tiff_rows(tiff_handle &h, int height, const char *name, RowFn row)
{
    bool ok = true;
    // Cleared so that a failure without a system error is reported as a plain "write error" and
    // not with a stale reason.
    errno = 0;
    for (int y = 0; y < height && ok; y++) {
        // Rows are requested once each, from the top down, and each is handed over before the next
        // is requested. The callbacks may therefore return the same buffer every time.
        void *data = row(y);
        if (TIFFWriteScanline(h.tif, data, static_cast<uint32_t>(y), 0) < 0) ok = false;
    }
    // Pushes out the buffered strip and the directory while the result can still be tested, since
    // TIFFClose returns nothing.
    if (ok && TIFFFlush(h.tif) != 1) ok = false;
    const int e = errno;
    TIFFClose(h.tif);
    // Keeps the destructor of tiff_handle from closing the same file a second time.
    h.tif = nullptr;
    if (!ok) fprintf(stderr, "error: writing file %s failed: %s\n", name, failure_reason(e));
    return ok ? 1 : -1;
}

// ---- JPEG ----------------------------------------------------------------------

struct jpeg_failure {
    // Must stay the first member: libjpeg only knows the address of mgr, and jpeg_fail_exit casts
    // that address back to the whole struct to reach jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it. This one prints the library's message
// and then jumps to the setjmp in write_jpeg, which cleans up and returns -1.
void jpeg_fail_exit(j_common_ptr cinfo)
{
    jpeg_failure *f = reinterpret_cast<jpeg_failure *>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(f->jump, 1);
}

// Compresses height rows of three bytes per pixel, made by fill(row, buffer).
// Errors inside libjpeg (a failed write among them) come back here instead of
// ending the process.
template <typename FillFn> int write_jpeg(int width, int height, FILE *stream, const char *name, FillFn fill)
{
    if (!stream || !sizes_ok(width, height, name)) return -1;
    const size_t row_bytes = checked_bytes(static_cast<int64_t>(width) * 3, 1);
    // Built before setjmp, so it is still in scope after a jump and is released by the ordinary
    // return.
    std::vector<unsigned char> row(row_bytes);

    errno = 0;

    jpeg_compress_struct cinfo;
    jpeg_failure failure;
    // The error manager has to be in place before jpeg_create_compress, which can itself fail.
    // jpeg_std_error fills in the defaults, so the override of error_exit must follow it.
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_fail_exit;
    // Zero on the direct call, which goes on to compress; 1 when jpeg_fail_exit jumps back here
    // from any libjpeg call below.
    if (setjmp(failure.jump)) {
        const int e = errno;
        jpeg_destroy_compress(&cinfo);
        fprintf(stderr, "Error: writing %s failed: %s\n", name, failure_reason(e));
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, stream);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The quality comes afterwards
    // because the defaults install quantisation tables of their own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, jpeg_quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the
    // row number passed to fill.
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Finishing the image may leave its last bytes in the stdio buffer, so the flush is needed to
    // notice a late failure such as a full disk.
    const bool write_error = ferror(stream) != 0 || fflush(stream) != 0;
    const int e = errno;
    jpeg_destroy_compress(&cinfo);
    if (write_error) {
        fprintf(stderr, "Error: writing %s failed: %s\n", name, failure_reason(e));
        return -1;
    }
    return 1;
}

// ---- make_rgb state --------------------------------------------------------------

int highest_bit32(uint32_t m)
{
    // Stays -1 for an empty mask; 0xf800 gives 15.
    int h = -1;
    for (int b = 0; b < 32; b++)
        if (m & (1u << b)) h = b;
    return h;
}

// Shifts left for positive k and right for negative k. Distances of 32 or more are answered with 0
// here because the language leaves such shifts undefined.
uint32_t shift_by(uint32_t v, int k) { return k >= 0 ? (k >= 32 ? 0 : v << k) : (-k >= 32 ? 0 : v >> -k); }

}  // namespace

// ---- Writers -------------------------------------------------------------------

int write_tiff_palette(const unsigned char *levels, int width, int height, FILE *out, const char *name)
{
    if (!levels || !sizes_ok(width, height, name)) return -1;
    tiff_handle h;
    if (!(h.tif = open_tiff(out, name))) return -1;
    set_common_tags(h.tif, width, height, 1, 8, PHOTOMETRIC_PALETTE);
    // The level bytes are stored unchanged as palette indices, so the colours travel only in this
    // table.
    set_colormap(h.tif, colors);
    // The level image holds one byte per pixel, whatever the display's width.
    set_strips(h.tif, width, width, true);
    return write_tiff_rows(h, height, name, [&](int y) {
        // The row offset is computed in 64 bits because y * width can exceed an int in a large
        // picture.
        return const_cast<unsigned char *>(levels + static_cast<int64_t>(y) * width);
    });
}

// Values are stored as signed 32-bit samples without scaling. SAMPLEFORMAT_INT is needed because
// readers otherwise assume unsigned data, and the strip layout is left to the library's default.
int write_tiff_int32(const int32_t *values, int width, int height, FILE *out, const char *name)
{
    if (!values || !sizes_ok(width, height, name)) return -1;
    tiff_handle h;
    if (!(h.tif = open_tiff(out, name))) return -1;
    set_common_tags(h.tif, width, height, 1, 32, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(h.tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    set_strips(h.tif, static_cast<int64_t>(width) * 4, width, false);
    return write_tiff_rows(h, height, name,
                           [&](int y) { return const_cast<int32_t *>(values + static_cast<int64_t>(y) * width); });
}

int write_tiff_ximage(XImage *image, int width, int height, const XColor *table, FILE *out, const char *name)
{
    if (!image || !table || !sizes_ok(width, height, name) || !fits_image(image, width, height, name)) return -1;
    tiff_handle h;
    if (!(h.tif = open_tiff(out, name))) return -1;
    // With one-byte pixels that go through a colormap, the pixel value is already a palette index,
    // so indices and table are stored instead of expanded colours.
    if (bytes_per_pixel == 1 && !direct_pixels) {
        set_common_tags(h.tif, width, height, 1, 8, PHOTOMETRIC_PALETTE);
        set_colormap(h.tif, table);
        set_strips(h.tif, width, width, true);
        std::vector<unsigned char> row(static_cast<size_t>(width));
        std::vector<uint32_t> values(static_cast<size_t>(width));
        return write_tiff_rows(h, height, name, [&](int y) {
            // Pixels are unpacked as 32-bit values whatever the image layout, then narrowed to the
            // byte a palette row needs.
            ximage_row_pixels(image, 0, y, width, values.data());
            for (int x = 0; x < width; x++) row[x] = static_cast<unsigned char>(values[x] & 0xff);
            return row.data();
        });
    }
    // RGB rows of three samples per pixel, so that every reader sees an
    // opaque picture.
    set_common_tags(h.tif, width, height, 3, 8, PHOTOMETRIC_RGB);
    set_strips(h.tif, static_cast<int64_t>(width) * 3, width, true);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    return write_tiff_rows(h, height, name, [&](int y) {
        ximage_row_to_rgb(image, table, row.data(), width, y);
        return row.data();
    });
}

int write_jpeg_ximage(XImage *image, int width, int height, const XColor *table, FILE *out, const char *name)
{
    // The null tests come first because fits_image reads the image. The size check is left to
    // write_jpeg, which makes it before asking for a row.
    if (!image || !table || !fits_image(image, width, height, name)) return -1;
    return write_jpeg(width, height, out, name,
                      [&](int y, unsigned char *row) { ximage_row_to_rgb(image, table, row, width, y); });
}

// JPEG has no palette, so every level is expanded to three bytes, where write_tiff_palette stores
// the level itself.
int write_jpeg_image(const unsigned char *levels, int width, int height, FILE *out, const char *name)
{
    if (!levels) return -1;
    // The colour of each level byte, looked up once.
    unsigned char rgb[256][3];
    for (int i = 0; i < 256; i++) {
        rgb[i][0] = high_byte(colors[i].red);
        rgb[i][1] = high_byte(colors[i].green);
        rgb[i][2] = high_byte(colors[i].blue);
    }
    return write_jpeg(width, height, out, name, [&](int y, unsigned char *row) {
        const unsigned char *src = levels + static_cast<int64_t>(y) * width;
        for (int x = 0; x < width; x++) {
            const unsigned char *c = rgb[src[x]];
            row[3 * x] = c[0];
            row[3 * x + 1] = c[1];
            row[3 * x + 2] = c[2];
        }
    });
}

// ---- Pixel unpacking ----------------------------------------------------------------

namespace {

// make_rgb's view of the visual, worked out on first use (and again should the
// masks change): per channel the mask, the alignment shift and the maximum.
struct rgb_layout {
    // Needed besides the mask comparison: masks that are all zero would otherwise match the
    // initial state and the layout would never be worked out.
    bool ready = false;
    uint32_t mask[3] = {0, 0, 0};
    // Distance that brings the channel's highest bit to bit 7: positive is a left shift, negative
    // a right shift.
    int shift[3] = {0, 0, 0};
    // The channel's largest value after the shift. It is used as a divisor and is never 0, since
    // current_rgb_layout replaces 0 by 255.
    unsigned char maximum[3] = {255, 255, 255};
};
rgb_layout layout;

const rgb_layout &current_rgb_layout()
{
    // Pointers, because an empty mask is replaced in the global variable itself.
    unsigned long *masks[3] = {&red_mask, &green_mask, &blue_mask};
    if (layout.ready && layout.mask[0] == static_cast<uint32_t>(red_mask) &&
        layout.mask[1] == static_cast<uint32_t>(green_mask) && layout.mask[2] == static_cast<uint32_t>(blue_mask))
        return layout;
    for (int c = 0; c < 3; c++) {
        const uint32_t m = static_cast<uint32_t>(*masks[c]);
        // For a 5-6-5 pixel, red mask 0xf800 has highest bit 15, so k is -8 and top is 0xf8 (248).
        // Green 0x07e0 gives k = -3 and 252; blue 0x001f gives k = 3 and 248.
        int k = 7 - highest_bit32(m);
        unsigned char top = static_cast<unsigned char>(shift_by(m, k) & 0xff);
        // Only an empty mask gets here, since any other has its highest bit moved to bit 7 and so
        // a top of at least 128.
        if (top == 0) {
            // No bits in the channel's top byte: the channel is the pixel's
            // low byte, and every later reader of the mask sees all ones.
            k = 0;
            *masks[c] = 0xffffffffUL;
            top = 255;
        }
        layout.shift[c] = k;
        layout.maximum[c] = top;
        // Read again after the possible replacement above, so that the comparison at the next call
        // matches and the stored layout is reused.
        layout.mask[c] = static_cast<uint32_t>(*masks[c]);
    }
    layout.ready = true;
    if (debug_mode) {
        fprintf(stderr, " in make_rgb red_max=%d green_max=%d blue_max=%d\n", layout.maximum[0], layout.maximum[1],
                layout.maximum[2]);
    }
    return layout;
}

// One channel of a pixel by the layout, stretched to 0..255 when scale is 1.
inline unsigned char unpack_channel(const rgb_layout &l, int c, uint32_t p, int scale)
{
    // Red 0x8000 under mask 0xf800 becomes 128 after the shift by 8. With a maximum of 248 the
    // stretch gives (128 * 255 + 124) / 248 = 132, and the full value 248 gives 255. Adding half
    // the divisor rounds to nearest.
    unsigned v = shift_by(p & l.mask[c], l.shift[c]) & 0xff;
    if (scale == 1) v = (v * 255 + l.maximum[c] / 2) / l.maximum[c];
    return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// Row buffer of pixel values, grown only.
std::vector<uint32_t> &pixel_row(size_t n)
{
    // One buffer shared by all callers: the next row overwrites it, and growing it may move the
    // data, so neither the contents nor a pointer into it should be kept across calls.
    static std::vector<uint32_t> row;
    if (row.size() < n) row.resize(n);
    return row;
}

}  // namespace

// Reads the common 8, 16 and 32-bit layouts straight from memory and leaves the rest to XGetPixel.
// Nothing here checks x0, row or width against the image, so the caller must keep them inside it;
// out needs room for width values.
void ximage_row_pixels(XImage *image, int x0, int row, int width, uint32_t *out)
{
    if (width <= 0) return;
    const int bpp = image->bits_per_pixel;
    // Drops padding bits: depth 24 in a 32-bit pixel keeps 0xffffff. Depth 32 is a separate case
    // because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = image->depth >= 32 ? 0xffffffffu : (1u << image->depth) - 1u;
    if (image->format == ZPixmap && (bpp == 8 || bpp == 16 || bpp == 32)) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(image->data) +
                                 static_cast<int64_t>(row) * image->bytes_per_line +
                                 static_cast<int64_t>(x0) * (bpp / 8);
        // The order belongs to the image, not to this machine, so values are assembled byte by
        // byte. Bytes 0x12 0x34 read as 0x1234 with MSBFirst and as 0x3412 otherwise.
        const bool msb = image->byte_order == MSBFirst;
        if (bpp == 8) {
            for (int x = 0; x < width; x++) out[x] = p[x] & mask;
        } else if (bpp == 16) {
            for (int x = 0; x < width; x++, p += 2)
                out[x] = (msb ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0])) & mask;
        } else if (msb) {
            for (int x = 0; x < width; x++, p += 4)
                out[x] = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) & mask;
        } else {
            for (int x = 0; x < width; x++, p += 4)
                out[x] = (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) & mask;
        }
        return;
    }
    for (int x = 0; x < width; x++) out[x] = static_cast<uint32_t>(XGetPixel(image, x0 + x, row));
}

void ximage_row_to_rgb(XImage *image, const XColor *table, unsigned char *out, int width, int row)
{
    ximage_row_to_rgb_from(image, table, out, 0, width, row);
}

// Writes 3 * width bytes to out, starting at its first byte whatever x0 is. The visual decides the
// path: whole pixel through the table, each channel through the table, or plain arithmetic on the
// masks.
void ximage_row_to_rgb_from(XImage *image, const XColor *table, unsigned char *out, int x0, int width, int row)
{
    if (width <= 0) return;
    std::vector<uint32_t> &row_values = pixel_row(static_cast<size_t>(width));
    ximage_row_pixels(image, x0, row, width, row_values.data());
    const bool through_table =
        (bytes_per_pixel == 1 && !direct_pixels) || visual_class == GRAY_SCALE || visual_class == PSEUDO_COLOR;
    if (through_table) {
        for (int x = 0; x < width; x++) {
            const XColor &c = table[table_index(row_values[x])];
            unsigned char *o = out + 3 * x;
            o[0] = high_byte(c.red);
            o[1] = high_byte(c.green);
            o[2] = high_byte(c.blue);
        }
    } else if (visual_class == DIRECT_COLOR) {
        // Each channel has an index of its own here, so one pixel may take its red, green and blue
        // from three different table entries.
        for (int x = 0; x < width; x++) {
            const unsigned long p = row_values[x];
            unsigned char *o = out + 3 * x;
            o[0] = high_byte(table[table_index((p & red_mask) >> red_shift)].red);
            o[1] = high_byte(table[table_index((p & green_mask) >> green_shift)].green);
            o[2] = high_byte(table[table_index((p & blue_mask) >> blue_shift)].blue);
        }
    } else {
        // Per channel: the channel's byte by one shift, then its stretched
        // value from a table (no division per pixel).
        const rgb_layout &l = current_rgb_layout();
        static unsigned char stretched[3][256];
        // The maximum each table was built for. 0 stands for not built yet, which works because a
        // layout's maximum is never 0.
        static unsigned char stretched_for[3] = {0, 0, 0};
        // At most one of the two distances is nonzero per channel, so the pixel loop can apply
        // both without testing the sign.
        int right[3], left[3];
        for (int c = 0; c < 3; c++) {
            right[c] = l.shift[c] < 0 ? -l.shift[c] : 0;
            left[c] = l.shift[c] > 0 ? l.shift[c] : 0;
            if (stretched_for[c] != l.maximum[c]) {
                for (unsigned v = 0; v < 256; v++) {
                    const unsigned t = (v * 255 + l.maximum[c] / 2) / l.maximum[c];
                    stretched[c][v] = static_cast<unsigned char>(t > 255 ? 255 : t);
                }
                stretched_for[c] = l.maximum[c];
            }
        }
        const uint32_t m0 = l.mask[0], m1 = l.mask[1], m2 = l.mask[2];
        for (int x = 0; x < width; x++) {
            const uint32_t p = row_values[x];
            unsigned char *o = out + 3 * x;
            // Yields the same value as unpack_channel with scale 1, with the division already done
            // in the table.
            o[0] = stretched[0][(uint64_t(p & m0) << left[0] >> right[0]) & 0xff];
            o[1] = stretched[1][(uint64_t(p & m1) << left[1] >> right[1]) & 0xff];
            o[2] = stretched[2][(uint64_t(p & m2) << left[2] >> right[2]) & 0xff];
        }
    }
}

// Unpacks a single pixel by the masks alone, without a colour table. A scale other than 1 leaves
// each channel at its shifted value, so a full 5-bit channel gives 248 and not 255. out must have
// room for four bytes.
void make_rgb(uint32_t p, unsigned char out[4], int scale, int swap)
{
    const rgb_layout &l = current_rgb_layout();
    // The swap comes before unpacking because the masks are applied to the swapped value.
    if (swap && swap_pixel_bytes && (visual_class == DIRECT_COLOR || direct_pixels)) {
        if (bytes_per_pixel == 2)
            p = ((p & 0x00ff00ffu) << 8) | ((p >> 8) & 0x00ff00ffu);
        else if (bytes_per_pixel != 1)
            p = (p >> 24) | ((p >> 8) & 0xff00u) | ((p << 8) & 0xff0000u) | (p << 24);
    }
    for (int c = 0; c < 3; c++) out[c] = unpack_channel(l, c, p, scale);
    out[3] = 255;
}
