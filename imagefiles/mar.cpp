// MAR image-plate and MAR345 images.
//
// The old image-plate format: a 2400-byte binary header at the start of the
// first record (total_pixels_x * 2 bytes long), raw unsigned 16-bit pixels,
// then 8-byte overflow records (address, value). MAR345: a 4096-byte header
// starting with the byte-order marker 1234 and carrying text lines from byte
// 128 on, the overflow records, then the pixels in the CCP4 packed format.
#include "imagefiles/mar.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/key_table.h"
#include "imagefiles/readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t MAR345_HEADER_BYTES = 4096;
constexpr size_t MAR345_TEXT_START = 128;

// The MAR345 text parser's work copy; overwritten by every read.
unsigned char mar345_work[MAR_HEADER_BYTES];

bool side_in_range(int32_t v) { return v >= 1 && v <= 20000; }

int32_t header_word(const image_record *rec, int index)
{
    int32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(rec) + 4 * index, sizeof v);
    return v;
}

bool blank_text(const std::string &s)
{
    for (unsigned char c : s)
        if (!isspace(c)) return false;
    return true;
}

// Keyword and value of a MAR345 line: the key runs to the first white space,
// the value is the rest without its leading white space and trailing blanks.
void split_word(const std::string &line, std::string *key, std::string *value)
{
    size_t i = 0;
    while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) i++;
    *key = line.substr(0, i);
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i])) && line[i] != '\n') i++;
    std::string v = line.substr(i);
    size_t end = v.size();
    while (end > 0 && v[end - 1] == ' ') end--;
    *value = v.substr(0, end);
}

struct overflow_record {
    int32_t address;
    int32_t value;
};

// Reads `count` overflow records. A count beyond the image's pixel count is
// corrupt: it is ignored (with a warning), as when the memory is missing.
void read_overflow_records(const char *name, image_file *f, image_record *rec, size_t n_pixels, bool swapped,
                           std::vector<overflow_record> *records)
{
    records->clear();
    int32_t count = rec->overflow_pixels;
    if (count <= 0) return;
    if (static_cast<uint64_t>(count) > n_pixels) {
        fprintf(stderr, "%s: %s claims %d overflow pixels in %zu pixels; overflows ignored.\n", program_name, name,
                count, n_pixels);
        rec->overflow_pixels = 0;
        return;
    }
    try {
        records->resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "vesk: not enough memory for overflows.\n");
        rec->overflow_pixels = 0;
        return;
    }
    size_t want = static_cast<size_t>(count) * sizeof(overflow_record);
    size_t got = image_file_read(f, records->data(), want);
    size_t got_records = got / sizeof(overflow_record);
    if (got < want) {
        fprintf(stderr, "%s: Read Error on %s. %zu overflows read (should be %d).\n", program_name, name,
                got_records, count);
        records->resize(got_records);
    }
    if (swapped && !records->empty()) swab32_words(records->data(), records->size() * sizeof(overflow_record));
}

// Overflow addresses count from 1 in both formats: the image-plate format
// says so, and MAR345 writers (fabio's Mar345Image among them) store the
// 0-based pixel index plus one.
// w and h are the file's width and height; a rotated image has moved the
// pixel at (col, row) to (row, w - 1 - col) in an image of width h.
void apply_overflow_records(const std::vector<overflow_record> &records, int32_t *data, size_t n, int64_t w,
                            int64_t h, bool rotated)
{
    for (const overflow_record &r : records) {
        int64_t a = static_cast<int64_t>(r.address) - 1;
        int64_t row = a >= 0 ? a / w : -1;
        int64_t col = a >= 0 ? a % w : -1;
        int64_t index = rotated ? (w - 1 - col) * h + row : w * row + col;
        if (a < 0 || index < 0 || index >= static_cast<int64_t>(n)) {
            fprintf(stderr, "%s: warning row: %d col: %d\n", program_name, static_cast<int>(row),
                    static_cast<int>(col));
            continue;
        }
        if (data[index] != 65535)
            fprintf(stderr, "%s: warning, overflow pixel at [%d,%d] was %d, not %d\n", program_name,
                    static_cast<int>(row), static_cast<int>(col), data[index], 65535);
        data[index] = r.value;
    }
}

// Reads lines until one is a CCP4 packed-image identifier with a non-zero
// size. 1 with the size and version, 0 at the end of the stream.
int find_pack_identifier(image_file *f, int *x, int *y, int *version)
{
    char line[1024];
    size_t len = 0;
    unsigned char c;
    while (image_file_read(f, &c, 1) == 1) {
        line[len++] = static_cast<char>(c);
        if (c != '\n' && len < sizeof line - 1) continue;
        line[len] = '\0';
        len = 0;
        if (parse_ccp4_identifier(line, x, y, version)) return 1;
    }
    return 0;
}

// Decodes the CCP4 packed pixels that follow in the stream into the n = w x h
// 16-bit values. A missing identifier, an image of another size than the
// header's and a stream that ends before the image is complete are failed
// reads (reported), never pixels made up from stale or missing data.
int decode_packed_pixels(const char *name, image_file *f, uint16_t *pixels, size_t n, int w, int h)
{
    int x = 0, y = 0, version = 0;
    if (!find_pack_identifier(f, &x, &y, &version)) {
        fprintf(stderr, "error: Could not find PACKIDENTIFIER.\n");
        return -1;
    }
    if (x != w || y != h) {
        fprintf(stderr, "%s: %s: packed image of %d x %d pixels in a %d x %d header\n", program_name, name, x, y,
                w, h);
        return -1;
    }
    // At most one 32-bit field and a 7-bit chunk header per pixel.
    const size_t limit = (n * 39 + 7) / 8 + 8;
    std::vector<unsigned char> data;
    size_t have = 0;
    try {
        for (;;) {
            if (have == data.size()) {
                if (have >= limit) break;
                data.resize(std::min(limit, std::max<size_t>(data.size() * 2, size_t(1) << 20)));
            }
            size_t want = data.size() - have;
            size_t got = image_file_read(f, data.data() + have, want);
            have += got;
            if (got < want) break;
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: not enough memory for the packed data of %s\n", program_name, name);
        return -1;
    }
    size_t used = 0;
    int r = version == 2 ? ccp4_unpack_v2(data.data(), have, x, y, pixels, n, &used)
                         : ccp4_unpack_v1(data.data(), have, x, y, pixels, n, &used);
    if (r == 0) {
        fprintf(stderr, "%s: Read error on %s: the packed image data end early\n", program_name, name);
    }
    return r == 1 ? 1 : -1;
}

}  // namespace

int mar_header_plausible(const image_record *rec)
{
    float d = rec->distance, l = rec->lambda;
    if (std::isnan(d) || d < 1 || d > 2000) return 0;
    if (std::isnan(l) || l < 0.1f || l > 100) return 0;
    return 1;
}

void mar_header_vax_floats(image_record *rec)
{
    unsigned char *h = reinterpret_cast<unsigned char *>(rec);
    for (int i = 10; i <= 24; i++) {
        unsigned char *p = h + 4 * i;
        uint32_t bits;
        memcpy(&bits, p, 4);
        bits = (bits >> 16) | (bits << 16);
        float v;
        memcpy(&v, &bits, 4);
        v *= 0.25f;
        memcpy(p, &v, 4);
    }
    h[124] = 0;
}

namespace {

// ---- MAR345: the key table of the text lines ------------------------------------

void key_mar345_distance(header_values &hv, const char *value, const char *)
{
    hv.distance = static_cast<float>(atof(value));
}
void key_mar345_wavelength(header_values &hv, const char *value, const char *)
{
    hv.wavelength = static_cast<float>(atof(value));
}
// "PIXEL LENGTH 150 HEIGHT 150": the record keeps micrometres; the current
// pixel size is in mm.
void key_mar345_pixel(header_values &hv, const char *value, const char *)
{
    float length;
    if (sscanf(value, "%*s%f", &length) == 1) {
        hv.pixel_size = length;
        hv.current_pixel_size = length / 1000.0;
    }
}
// "CENTER X 1150.0 Y 1150.0", in pixels.
void key_mar345_center(header_values &hv, const char *value, const char *)
{
    double x, y;
    if (sscanf(value, "%*s%lf%*s%lf", &x, &y) == 2) {
        hv.beam_x = x;
        hv.beam_y = y;
    }
}

const key_row<header_values> mar345_key_table[] = {
    {KEY_IS, "DISTANCE", key_mar345_distance},
    {KEY_IS, "WAVELENGTH", key_mar345_wavelength},
    {KEY_IS, "PIXEL", key_mar345_pixel},
    {KEY_IS, "CENTER", key_mar345_center},
};

}  // namespace

void parse_mar345_header(const unsigned char *header_copy, image_record *rec)
{
    memcpy(mar345_work, header_copy, MAR_HEADER_BYTES);
    const char *text = reinterpret_cast<const char *>(mar345_work) + MAR345_TEXT_START;
    size_t len = strnlen(text, MAR_HEADER_BYTES - MAR345_TEXT_START);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || text[i] == '\n') {
            if (i > start) lines.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    std::string key, value;
    header_values hv;
    for (size_t k = 1; k < lines.size(); k++) {
        const std::string &line = lines[k];
        if (line == "END OF HEADER") break;
        if (!blank_text(line)) append_header_text((line + "\n").c_str());
        split_word(line, &key, &value);
        take_header_key(mar345_key_table, hv, key.c_str(), value.c_str(), line.c_str());
    }
    apply_header_values(hv, rec);
    if (beam_center_known)
        pixel_to_mm_sized(rec->total_pixels_x, rec->total_pixels_y, beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
}

namespace {

// What the header says, read into a scratch record: the real one gets it only
// once the pixels are there, so a failed read leaves the record's size
// matching its pixel buffer.
struct mar_header_read {
    image_record hdr;
    bool swapped = false;
    bool mar345 = false;
    bool rotated = false;  // the old format turned by -90 degrees (auto_rotate)
    int64_t w = 0, h = 0;  // the file's width and height
    std::vector<overflow_record> overflows;
};

// MAR345: the side and overflow count from the binary words, the text lines,
// the rest of the 4096-byte header and the overflow records. 1, or -1.
int read_mar345_header(const char *name, image_file *f, mar_header_read *m)
{
    image_record &hdr = m->hdr;
    int32_t side = header_word(&hdr, 1);
    int32_t count = header_word(&hdr, 2);
    size_t n_check = 0;
    if (!checked_pixel_count(side, side, &n_check)) {
        fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, side, side);
        return -1;
    }
    hdr.total_pixels_x = hdr.total_pixels_y = side;
    mar_packed = 1;
    unsigned char copy[MAR_HEADER_BYTES];
    memcpy(copy, &hdr, MAR_HEADER_BYTES);
    parse_mar345_header(copy, &hdr);
    unsigned char rest[MAR345_HEADER_BYTES - MAR_HEADER_BYTES];
    if (image_file_read(f, rest, sizeof rest) != sizeof rest) {
        fprintf(stderr, "%s:  read error  on %s\n", program_name, name);
        return -1;
    }
    hdr.overflow_pixels = count;
    hdr.lrecl = side;
    read_overflow_records(name, f, &hdr, n_check, m->swapped, &m->overflows);
    m->w = m->h = side;
    return 1;
}

// The old image plate: the rest of the first record after the header. 1, or -1.
int read_old_mar_header(const char *name, image_file *f, int rotate, mar_header_read *m)
{
    const image_record &hdr = m->hdr;
    m->w = hdr.total_pixels_x;
    m->h = hdr.total_pixels_y;
    size_t n_check = 0;
    if (!checked_pixel_count(m->w, m->h, &n_check)) {
        fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, hdr.total_pixels_x,
                hdr.total_pixels_y);
        return -1;
    }
    if (m->w > 1200) {
        std::vector<unsigned char> skip(static_cast<size_t>(m->w - 1200) * 2);
        if (image_file_read(f, skip.data(), skip.size()) != skip.size()) {
            fprintf(stderr, "%s:  Read error on %s\n", program_name, name);
            return -1;
        }
    }
    if (!((m->w == 1200 || m->w == 2000) && (m->h == 1200 || m->h == 2000))) {
        fprintf(stderr, "%s: image %d x %d pixels.\n", program_name, static_cast<int>(m->w),
                static_cast<int>(m->h));
    }
    m->rotated = rotate != 0;
    return 1;
}

// The binary header in either byte order and float format, then the rest of
// the format's header. 1, or -1.
int read_mar_header(const char *name, image_file *f, int rotate, mar_header_read *m)
{
    image_record &hdr = m->hdr;
    memset(&hdr, 0, sizeof hdr);
    if (image_file_read(f, &hdr, MAR_HEADER_BYTES) != MAR_HEADER_BYTES) {
        fprintf(stderr, "%s:  read  error on %s\n", program_name, name);
        return -1;
    }
    if (!side_in_range(hdr.total_pixels_x)) {
        swap_mar_header(&hdr);
        m->swapped = true;
    }
    m->mar345 = hdr.total_pixels_x == 1234;
    if (m->mar345) return read_mar345_header(name, f, m);
    if (!mar_header_plausible(&hdr)) mar_header_vax_floats(&hdr);
    if (!side_in_range(hdr.total_pixels_x)) return -1;
    return read_old_mar_header(name, f, rotate, m);
}

// The 16-bit pixels (packed for MAR345) widened into the record's n values. 1, or -1.
int read_mar_pixels(const char *name, image_file *f, const mar_header_read &m, image_record *rec, size_t n)
{
    uint16_t *pixels = reinterpret_cast<uint16_t *>(rec->data);
    if (m.mar345) {
        if (decode_packed_pixels(name, f, pixels, n, static_cast<int>(m.w), static_cast<int>(m.h)) != 1) return -1;
        if (swap_bytes) swab16_buffer(pixels, n * 2);
    } else {
        if (image_file_read(f, pixels, n * 2) != n * 2) {
            fprintf(stderr, "%s: Read  error on %s\n", program_name, name);
            return -1;
        }
        if (m.swapped != (swap_bytes != 0)) swab16_buffer(pixels, n * 2);
        if (m.rotated) rotate_image_short(pixels, static_cast<int>(m.w), static_cast<int>(m.h), -90);
    }
    widen_in_place<uint16_t>(rec->data, n);
    return 1;
}

}  // namespace

int read_mar_image(const char *name, image_record *rec, image_file *f)
{
    mar_header_read m;
    if (read_mar_header(name, f, auto_rotate, &m) != 1) return -1;

    // Size of the image as stored in memory (a rotation exchanges the sides).
    const int64_t mem_w = m.rotated ? m.h : m.w, mem_h = m.rotated ? m.w : m.h;
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, mem_w, mem_h, &n) != 1) return -1;
    if (read_mar_pixels(name, f, m, rec, n) != 1) return -1;

    // The header goes into the record now that its pixels are there.
    memcpy(rec, &m.hdr, MAR_HEADER_BYTES);
    std::vector<overflow_record> overflows = m.overflows;
    if (!m.mar345) {
        rec->total_pixels_x = static_cast<int32_t>(mem_w);
        rec->total_pixels_y = static_cast<int32_t>(mem_h);
        read_overflow_records(name, f, rec, n, m.swapped, &overflows);
    }
    if (!overflows.empty()) apply_overflow_records(overflows, rec->data, n, m.w, m.h, m.rotated);
    file_type = FT_MAR;
    unsigned char copy[MAR_HEADER_BYTES];
    memcpy(copy, rec, MAR_HEADER_BYTES);
    format_mar_header(copy);
    return 1;
}

void format_mar_header(const unsigned char *header_copy)
{
    if (strnlen(header_text, HEADER_TEXT_SIZE) > 100) return;
    // clang-format off
    static const char *const int_names[10] = {
        "total_pixels_x", "total_pixels_y", "lrecl", "max_rec", "overflow_pixels",
        "overflow_records", "counts_per_sec_start", "counts_per_sec_end", "exposure_time_sec",
        "programmed_exp_time_units"};
    // clang-format on
    // clang-format off
    static const char *const float_names[15] = {
        "programmed_exposure_time", "r_min", "r_max", "p_r", "p_l", "p_x", "p_y", "centre_x",
        "centre_y", "lambda", "distance", "phi_start", "phi_end", "omega", "multiplier"};
    // clang-format on
    for (int i = 0; i < 10; i++) {
        int32_t v;
        memcpy(&v, header_copy + 4 * i, 4);
        append_header_textf("%26s %6d\n", int_names[i], v);
    }
    for (int i = 0; i < 15; i++) {
        float v;
        memcpy(&v, header_copy + 40 + 4 * i, 4);
        append_header_textf("%26s %6.4g\n", float_names[i], v);
    }
    char date[25];
    memcpy(date, header_copy + 100, 24);
    date[24] = '\0';
    append_header_textf("%26s %24s\n", "scanning_date_time", date);
}
