// R-AXIS and marccd images: fixed binary headers, unsigned 16-bit pixels.
//
// R-AXIS: a 1024-byte header in a record of its own, then one record per row
// (pixels plus padding up to the record length), rows stored bottom to top.
// marccd: a 4096-byte header (TIFF directory in its first 1024 bytes), then
// the pixels row by row.
#include "imagefiles/raxis_marccd.h"

#include "common/bytes.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/readers.h"

#include <cstdio>
#include <cstring>
#include <utility>

// Reads two detector formats into 32-bit pixels and turns their binary headers into geometry and a
// text listing. Each reader loads its header into a global array, works out the byte order, checks
// the size, and only then asks for a pixel buffer. The 16-bit samples are read into the front of
// that buffer, put in order and widened in place, so these steps cannot change places. Header
// values are applied after the pixels are in, and the listing comes last. The listing functions
// take their numbers from the same global arrays, which must by then be in the host's byte order.
unsigned char raxis_header[RAXIS_HEADER_BYTES];
// Filled before anything is checked, so after a failed read it holds that file's bytes, perhaps
// only in part.
unsigned char marccd_header[MARCCD_HEADER_BYTES];

namespace {

void reverse4(unsigned char *p) { std::swap(p[0], p[3]), std::swap(p[1], p[2]); }

// R-AXIS field offsets.
// clang-format off
enum : size_t {
    // Byte offsets into the header. A field of several values is named by its first: RX_CELL
    // starts six floats at 52 to 72, RX_PHI three at 520 to 528. The swap function repeats these
    // positions as plain numbers, so a numeric field added here needs an entry there too.
    RX_DEVICE = 0, RX_VERSION = 10, RX_CRYSTAL = 20, RX_CRY_SYSTEM = 40, RX_CELL = 52,
    RX_SPACE = 76, RX_MOSAIC = 88, RX_MEMO = 92, RX_DATE = 256, RX_OPERATOR = 268,
    RX_TARGET = 288, RX_WAVE = 292, RX_MONOCHRO = 296, RX_MONO_2 = 316, RX_COLLIMATOR = 320,
    RX_FILTER = 340, RX_CAMERA = 344, RX_KVMA = 348, RX_FOCUS = 356, RX_XRAYMEMO = 366,
    RX_SPINDLE = 512, RX_XRAY_AXIS = 516, RX_PHI = 520, RX_OSC = 532, RX_EX_TIME = 536,
    RX_XRAY = 540, RX_CIRCLE = 548, RX_MU = 560, RX_PIX_NUM = 768, RX_PIX_SIZE = 776,
    RX_RECORD = 784, RX_READ_START = 792, RX_IP_NUM = 796, RX_RATIO = 800, RX_FADING = 804,
    RX_CPU = 812, RX_IP = 822, RX_DRXZ = 832
};
// clang-format on

// marccd field offsets.
// clang-format off
enum : size_t {
    // Byte offsets of 32-bit integers. Fractions are stored as scaled integers, and the scale is
    // applied where a field is read, so the reader and the listing must use the same factors.
    MC_BYTE_ORDER = 1052, MC_WIDTH = 1104, MC_HEIGHT = 1108, MC_BYTES_PER_PIXEL = 1112,
    MC_BYTES_PER_RECORD = 1116, MC_BITS_PER_PIXEL = 1120, MC_DATA_TYPE = 1124,
    MC_SATURATION = 1128, MC_OVERFLOW_LOCATION = 1152, MC_OVER_8_BITS = 1156,
    MC_NO_OVERFLOWS = 1160, MC_BEAM_X = 1668, MC_BEAM_Y = 1672, MC_TWO_THETA = 1692,
    MC_PHI_START = 1708, MC_DISTANCE = 1720, MC_PHI_END = 1740, MC_AXIS_CODE = 1756,
    MC_RASTERX = 1796, MC_RASTERY = 1800, MC_LAMBDA = 1932
};
// clang-format on

// Byte order of 16-bit pixels: a swapped file is swapped, and -swap swaps again.
void order_pixels(uint16_t *samples, size_t n, bool swapped)
{
    // The two conditions cancel: a swapped file read with -swap is left as it is. The buffer
    // length is passed in bytes, hence n * 2.
    if (swapped != (swap_bytes != 0)) swab16_buffer(samples, n * 2);
}

// The header's centre, swapped and mirrored as the options ask.
void header_beam_center(header_values *hv, double x, double y, int width, int height)
{
    // The swap comes before the flips, so that each flip mirrors the coordinate that ends up on
    // its axis. With x = 100, y = 200, height 2000 and flag 1, y becomes 1800; with the swap as
    // well, x is 200 and y is 1900.
    if (swap_beam_center) std::swap(x, y);
    if (beam_flip_flags & 1) y = height - y;
    if (beam_flip_flags & 2) x = width - x;
    hv->beam_x = x;
    hv->beam_y = y;
}

}  // namespace

// Works on the global header in place, and a second call undoes the first. Text fields are left
// out, since reversing groups of four bytes would scramble their characters.
void swap_raxis_header()
{
    for (size_t off = 52; off <= 72; off += 4) reverse4(raxis_header + off);
    for (size_t off : {size_t(88), size_t(292), size_t(316), size_t(344), size_t(348), size_t(352)})
        reverse4(raxis_header + off);
    for (size_t off = 520; off <= 560; off += 4) reverse4(raxis_header + off);
    for (size_t off = 768; off <= 808; off += 4) reverse4(raxis_header + off);
    for (size_t off : {size_t(832), size_t(836), size_t(840)}) reverse4(raxis_header + off);
}

// Takes a pointer, so it can also swap a header held elsewhere. The byte-order word at 1052 is
// swapped with the rest, so a header in the foreign order reads 1234 there afterwards.
void swap_marccd_header(unsigned char *header)
{
    for (size_t off = 1104; off <= 1128; off += 4) reverse4(header + off);
    for (size_t off : {1152, 1156, 1160, 1720, 1668, 1672, 1692, 1708, 1740, 1756, 1796, 1800, 1932, 1052})
        reverse4(header + off);
}

int read_raxis_image(const char *name, image_record *rec, image_file *f)
{
    if (image_file_read(f, raxis_header, RAXIS_HEADER_BYTES) != RAXIS_HEADER_BYTES) {
        fprintf(stderr, "%s:  read  error on %s\n", program_name, name);
        return -1;
    }
    bool swapped = false;
    int32_t width = get_i32(raxis_header, RX_PIX_NUM);
    // The width serves as the byte-order probe. A width of 3000 (0x00000BB8) read in the wrong
    // order is 0xB80B0000, a negative number, so the header is swapped and the width taken again.
    // The height is fetched only after this decision.
    if (width < 1 || width > 20000) {
        swap_raxis_header();
        swapped = true;
        width = get_i32(raxis_header, RX_PIX_NUM);
    }
    int32_t height = get_i32(raxis_header, RX_PIX_NUM + 4);
    size_t n_check = 0;
    // Tested again because the swap may not have helped: a width out of range in both orders means
    // the header is unusable.
    if (width < 1 || width > 20000 || !checked_pixel_count(width, height, &n_check)) {
        fprintf(stderr, "error: bad raxis image size: %d x %d\n", width, height);
        return -1;
    }
    // Every record holds at least one row.
    int32_t record = get_i32(raxis_header, RX_RECORD);
    // The record length is in bytes and a pixel takes two. The check also keeps the unsigned
    // subtraction for the row padding below from wrapping around. With width at most 20000, 2 *
    // width cannot overflow.
    if (record < 2 * width) {
        fprintf(stderr, "error: bad raxis record length %d for %d pixels per row in %s\n", record, width, name);
        return -1;
    }
    // An odd record length is rounded down to whole 16-bit words; the words still cover the width
    // because of the check above.
    size_t words = static_cast<size_t>(record) / 2;

    unsigned char scratch[4096];
    // The header fills a whole record, so what remains of it must be passed over before the first
    // row. A 6000-byte record leaves 4976 bytes, dropped as pieces of 4096 and 880. A record of
    // 1024 bytes or less leaves nothing.
    size_t header_rest = 2 * words > RAXIS_HEADER_BYTES ? 2 * words - RAXIS_HEADER_BYTES : 0;
    for (size_t left = header_rest; left > 0;) {
        size_t piece = left < sizeof scratch ? left : sizeof scratch;
        if (image_file_read(f, scratch, piece) != piece) {
            fprintf(stderr, "%s:  read  error on %s\n", program_name, name);
            return -1;
        }
        left -= piece;
    }

    size_t n = 0;
    if (reader_pixel_buffer(name, "raxis: marimage == mar2\n", rec, width, height, &n) != 1) return -1;
    // The samples take up the first half of the 32-bit buffer, which gives the later widening its
    // room without a second allocation.
    uint16_t *samples = reinterpret_cast<uint16_t *>(rec->data);
    size_t row_bytes = static_cast<size_t>(width) * 2;
    size_t pad_bytes = (words - static_cast<size_t>(width)) * 2;
    // The file's first row goes to the last row of the buffer, so the image ends up stored top to
    // bottom.
    for (int32_t y = height - 1; y >= 0; y--) {
        if (image_file_read(f, samples + static_cast<size_t>(y) * width, row_bytes) != row_bytes) {
            fprintf(stderr, "%s: Read  error on %s\n", program_name, name);
            return -1;
        }
        // Padding after the last row read (y = 0) is not asked for, so a file that ends with its
        // last pixel still loads. With 6000-byte records and 2900 pixels per row, the padding is
        // 200 bytes.
        for (size_t left = y > 0 ? pad_bytes : 0; left > 0;) {
            size_t piece = left < sizeof scratch ? left : sizeof scratch;
            if (image_file_read(f, scratch, piece) != piece) {
                fprintf(stderr, "%s: Read  error on %s\n", program_name, name);
                return -1;
            }
            left -= piece;
        }
    }
    // Must run while the samples are still packed 16-bit values; after widening, the same swap
    // would mix up the 32-bit pixels.
    order_pixels(samples, n, swapped);
    widen_in_place<uint16_t>(rec->data, n);
    // A set top bit marks a compressed bright pixel: the low 15 bits are multiplied by the factor.
    // A stored 32868 is 32768 + 100 and becomes 3200, or 800 for FT_RAXIS2. Results reach 32767 *
    // 32 = 1048544, so this has to follow the widening.
    const int factor = file_type == FT_RAXIS2 ? 8 : 32;
    for (size_t i = 0; i < n; i++)
        if (rec->data[i] > 32767) rec->data[i] = (rec->data[i] & 32767) * factor;

    rec->total_pixels_x = width;
    rec->total_pixels_y = height;
    header_values hv;
    hv.wavelength = get_f32(raxis_header, RX_WAVE);
    hv.pixel_size = get_f32(raxis_header, RX_PIX_SIZE);
    hv.current_pixel_size = *hv.pixel_size;
    hv.distance = get_f32(raxis_header, RX_CAMERA);
    // The centre is passed on in pixels, which is why the image width and height serve for
    // mirroring.
    header_beam_center(&hv, get_f32(raxis_header, RX_XRAY), get_f32(raxis_header, RX_XRAY + 4), width, height);
    apply_header_values(hv, rec);
    // Works from the global pixel centre, so it has to come after apply_header_values.
    pixel_to_mm_sized(width, height, beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    format_raxis_header(nullptr);
    return 1;
}

int read_marccd_image(const char *name, image_record *rec, image_file *f)
{
    if (image_file_read(f, marccd_header, MARCCD_HEADER_BYTES) != MARCCD_HEADER_BYTES) {
        fprintf(stderr, "%s:  read  error on %s\n", program_name, name);
        return -1;
    }
    bool swapped = false;
    // The header carries a known number, 1234, that shows its byte order; any other value is taken
    // to mean the foreign order.
    if (get_i32(marccd_header, MC_BYTE_ORDER) != 1234) {
        swap_marccd_header(marccd_header);
        swapped = true;
    }
    int32_t width = get_i32(marccd_header, MC_WIDTH);
    int32_t height = get_i32(marccd_header, MC_HEIGHT);
    size_t n_check = 0;
    // The 20000 limit applies only after a swap, where the order was inferred from a mismatch. A
    // header whose marker matched is judged by checked_pixel_count alone.
    if ((swapped && (width < 1 || width > 20000)) || !checked_pixel_count(width, height, &n_check)) {
        fprintf(stderr, "error: bad marccd image size: %d x %d\n", width, height);
        return -1;
    }
    size_t n = 0;
    if (reader_pixel_buffer(name, "marccd: marimage == mar2\n", rec, width, height, &n) != 1) return -1;
    uint16_t *samples = reinterpret_cast<uint16_t *>(rec->data);
    if (image_file_read(f, samples, n * 2) != n * 2) {
        fprintf(stderr, "%s: Read  error on %s\n", program_name, name);
        return -1;
    }
    // Comes before both branches below, since each reads the samples as host-order 16-bit values.
    order_pixels(samples, n, swapped);
    // A single frame is widened with its minimum, maximum and mean in the same
    // pass, which the post-load step then takes instead of its own.
    if (verbose_mode || group_count > 1) {
        widen_in_place<uint16_t>(rec->data, n);
    } else {
        histogram_ushort(rec->data, n, &data_min, &data_max, &data_mean, image_histogram);
        // The histogram just filled maps value v to bin v.
        saved_hist_offset = 0.0;
        saved_hist_factor = 1.0;
        stats_from_reader = 1;
    }
    rec->total_pixels_x = width;
    rec->total_pixels_y = height;

    header_values hv;
    // Scaled integers become ordinary units: a stored 97950 gives a wavelength of 0.9795, 79000 a
    // pixel size of 0.079 mm and 150000 a distance of 150 mm. The centre is in thousandths of a
    // pixel.
    hv.wavelength = static_cast<float>(get_i32(marccd_header, MC_LAMBDA) * 0.00001);
    hv.pixel_size = static_cast<float>(get_i32(marccd_header, MC_RASTERX) * 0.000001);
    hv.current_pixel_size = *hv.pixel_size;
    hv.distance = static_cast<float>(get_i32(marccd_header, MC_DISTANCE) * 0.001);
    header_beam_center(&hv, get_i32(marccd_header, MC_BEAM_X) * 0.001, get_i32(marccd_header, MC_BEAM_Y) * 0.001,
                       width, height);
    const header_values_taken taken = apply_header_values(hv, rec);
    // Written as a negated test so that a NaN falls back to 100 as well as zero and negative
    // distances.
    if (!(rec->distance > 0)) rec->distance = 100;
    // The centre in mm is recomputed only when the header's centre was accepted; otherwise the
    // existing values stay.
    if (taken.beam) pixel_to_mm_sized(width, height, beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    format_marccd_header(nullptr);
    return 1;
}

// The argument is ignored: the listing is made from the global header whatever is passed.
void format_raxis_header(const unsigned char *)
{
    // Text already longer than 100 characters is taken as a listing that is present, and nothing
    // is added. A caller that wants a new listing must have header_text emptied or short
    // beforehand.
    if (strnlen(header_text, HEADER_TEXT_SIZE) > 100) return;
    const unsigned char *h = raxis_header;
    auto s = [h](size_t off) { return reinterpret_cast<const char *>(h + off); };
    auto fl = [h](size_t off) { return static_cast<double>(get_f32(h, off)); };
    auto in = [h](size_t off) { return get_i32(h, off); };
    // The precision in each text format bounds the read, because a full field has no terminating
    // zero. The operator's 20 characters at 268 run straight into the target at 288, and without
    // the limit both would print as one.
    append_header_textf("%16s %-20.10s\n", "device", s(RX_DEVICE));
    append_header_textf("%16s %-20.10s\n", "version", s(RX_VERSION));
    append_header_textf("%16s %-20.20s\n", "crystal", s(RX_CRYSTAL));
    append_header_textf("%16s %-20.12s\n", "cry_system", s(RX_CRY_SYSTEM));
    append_header_textf("%16s %-6.3f %6.3f %6.3f %6.3f %6.3f %6.3f\n", "cell", fl(RX_CELL), fl(RX_CELL + 4),
                        fl(RX_CELL + 8), fl(RX_CELL + 12), fl(RX_CELL + 16), fl(RX_CELL + 20));
    append_header_textf("%16s %-20.12s\n", "space", s(RX_SPACE));
    append_header_textf("%16s %-6.3f\n", "mosaic", fl(RX_MOSAIC));
    append_header_textf("%16s %-.80s\n", "memo", s(RX_MEMO));
    append_header_textf("%16s %-.12s\n", "date", s(RX_DATE));
    append_header_textf("%16s %-.20s\n", "operator", s(RX_OPERATOR));
    append_header_textf("%16s %-.4s\n", "target", s(RX_TARGET));
    append_header_textf("%16s %-6.3f\n", "wave", fl(RX_WAVE));
    append_header_textf("%16s %-.20s\n", "monochro", s(RX_MONOCHRO));
    append_header_textf("%16s %-6.3f\n", "mono_2", fl(RX_MONO_2));
    append_header_textf("%16s %-.20s\n", "collimator", s(RX_COLLIMATOR));
    append_header_textf("%16s %-.4s\n", "filter", s(RX_FILTER));
    append_header_textf("%16s %-6.3f\n", "camera", fl(RX_CAMERA));
    append_header_textf("%16s %-6.3f %6.3f\n", "kvma", fl(RX_KVMA), fl(RX_KVMA + 4));
    append_header_textf("%16s %-.10s\n", "focus", s(RX_FOCUS));
    append_header_textf("%16s %-.80s\n", "xraymemo", s(RX_XRAYMEMO));
    append_header_textf("%16s %-.4s\n", "spindle", s(RX_SPINDLE));
    append_header_textf("%16s %-.4s\n", "xray_axis", s(RX_XRAY_AXIS));
    append_header_textf("%16s %-6.3f %6.3f %6.3f\n", "phi", fl(RX_PHI), fl(RX_PHI + 4), fl(RX_PHI + 8));
    append_header_textf("%16s %-d\n", "osc", in(RX_OSC));
    append_header_textf("%16s %-6.3f\n", "ex_time", fl(RX_EX_TIME));
    append_header_textf("%16s %-6.3f %6.3f\n", "xray", fl(RX_XRAY), fl(RX_XRAY + 4));
    append_header_textf("%16s %-6.3f %6.3f %6.3f\n", "circle", fl(RX_CIRCLE), fl(RX_CIRCLE + 4),
                        fl(RX_CIRCLE + 8));
    append_header_textf("%16s %-6.3f\n", "mu", fl(RX_MU));
    append_header_textf("%16s %-d %d\n", "pix_num", in(RX_PIX_NUM), in(RX_PIX_NUM + 4));
    append_header_textf("%16s %-6.3f %6.3f\n", "pix_size", fl(RX_PIX_SIZE), fl(RX_PIX_SIZE + 4));
    append_header_textf("%16s %-d %d\n", "record", in(RX_RECORD), in(RX_RECORD + 4));
    append_header_textf("%16s %-d\n", "read_start", in(RX_READ_START));
    append_header_textf("%16s %-d\n", "ip_num", in(RX_IP_NUM));
    append_header_textf("%16s %-6.3f\n", "ratio", fl(RX_RATIO));
    append_header_textf("%16s %-6.3f %6.3f\n", "fading", fl(RX_FADING), fl(RX_FADING + 4));
    append_header_textf("%16s %-.10s\n", "cpu", s(RX_CPU));
    append_header_textf("%16s %-.10s\n", "ip", s(RX_IP));
    append_header_textf("%16s %-d %d %d\n", "drxz", in(RX_DRXZ), in(RX_DRXZ + 4), in(RX_DRXZ + 8));
}

void format_marccd_header(const unsigned char *header_copy)
{
    if (strnlen(header_text, HEADER_TEXT_SIZE) > 100) return;
    // A copy passed in must already be in the host's byte order, as nothing is swapped here. A
    // null pointer selects the header kept by the last read.
    const unsigned char *h = header_copy ? header_copy : marccd_header;
    // clang-format off
    static const struct { const char *name; size_t off; } ints[] = {
        {"total_pixels_x", MC_WIDTH}, {"total_pixels_y", MC_HEIGHT},
        {"bytes_per_pixel", MC_BYTES_PER_PIXEL}, {"bytes_per_record", MC_BYTES_PER_RECORD},
        {"bits_per_pixel", MC_BITS_PER_PIXEL}, {"data_type", MC_DATA_TYPE},
        {"saturation", MC_SATURATION}, {"overflow_location", MC_OVERFLOW_LOCATION},
        {"over_8_bits", MC_OVER_8_BITS}, {"no_overflows", MC_NO_OVERFLOWS}};
    // clang-format on
    for (const auto &f : ints) append_header_textf("%26s %6d\n", f.name, get_i32(h, f.off));
    // clang-format off
    static const struct { const char *name; size_t off; } milli[] = {
        {"distance", MC_DISTANCE}, {"beam_x", MC_BEAM_X}, {"beam_y", MC_BEAM_Y},
        {"two_theta", MC_TWO_THETA}, {"phi_start", MC_PHI_START}, {"phi_end", MC_PHI_END}};
    // clang-format on
    for (const auto &f : milli) append_header_textf("%26s %6.4g\n", f.name, get_i32(h, f.off) * 0.001);
    append_header_textf("%26s %6d\n", "axis_code", get_i32(h, MC_AXIS_CODE));
    // Uses the reader's scale factors, but %6.4g keeps only four significant digits, so the
    // listing can be coarser than the values in use: a stored beam_x of 1234567 is listed as 1235.
    append_header_textf("%26s %6.4g\n", "rasterx", get_i32(h, MC_RASTERX) * 0.000001);
    append_header_textf("%26s %6.4g\n", "rastery", get_i32(h, MC_RASTERY) * 0.000001);
    append_header_textf("%26s %6.4g\n", "lambda", get_i32(h, MC_LAMBDA) * 0.00001);
}
