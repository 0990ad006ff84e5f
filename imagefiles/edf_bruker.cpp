// EDF and Bruker images: text headers in 512-byte blocks, then raw pixels.
//
// EDF: "{ key = value ; ... }" padded to whole blocks, then Dim_1 x Dim_2
// elements of the declared DataType. Bruker frames: 80-character lines in
// HDRBLKS blocks, 1-, 2- or 4-byte little-endian pixels, then the underflow
// and overflow tables of FORMAT 86 or 100.
#include "imagefiles/edf_bruker.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/key_table.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t EDF_BLOCK = 512;
constexpr size_t EDF_HEADER_MAX = 79872;  // 156 blocks
constexpr size_t BRUKER_MIN_BLOCKS = 15;
constexpr int BRUKER_MAX_BLOCKS = 156;
constexpr size_t BRUKER_LINE = 80;

int32_t scaled(double v) { return saturate_to_int32((pixel_offset + v) * pixel_iscale); }

// ---------------------------------------------------------------- EDF

enum edf_type { EDF_U16, EDF_S16, EDF_S32, EDF_S64, EDF_U8, EDF_F32, EDF_F64 };

struct edf_type_prefix {
    const char *prefix;
    edf_type type;
    int size;
};

const edf_type_prefix edf_types[] = {
    {"Unsigned16", EDF_U16, 2},      {"UnsignedShort", EDF_U16, 2}, {"Signed16", EDF_S16, 2},
    {"SignedShort", EDF_S16, 2},     {"Signed32", EDF_S32, 4},      {"SignedInteger", EDF_S32, 4},
    {"UnsignedInteger", EDF_S32, 4}, {"Unsigned32", EDF_S32, 4},    {"Signed64", EDF_S64, 8},
    {"Unsigned8", EDF_U8, 1},        {"UnsignedByte", EDF_U8, 1},   {"Float", EDF_F32, 4},
    {"Double", EDF_F64, 8},          {"DoubleValue", EDF_F64, 8}};

// A block holds the header's end when it has a "}" not preceded by a backslash
// before its first NUL.
bool block_has_end(const char *block, size_t len)
{
    for (size_t i = 0; i < len && block[i] != '\0'; i++)
        if (block[i] == '}' && !(i > 0 && block[i - 1] == '\\')) return true;
    return false;
}

// Key and value of "key = value ;": the key without white space, the value up
// to ";" or the line's end, without leading white space and trailing blanks.
void split_keyval(const std::string &line, std::string *key, std::string *value)
{
    key->clear();
    value->clear();
    size_t eq = line.find('=');
    for (size_t i = 0; i < line.size() && i < eq; i++)
        if (!isspace(static_cast<unsigned char>(line[i]))) key->push_back(line[i]);
    if (eq == std::string::npos) return;
    size_t i = eq + 1;
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    size_t end = i;
    while (end < line.size() && line[end] != ';' && line[end] != '\n') end++;
    while (end > i && line[end - 1] == ' ') end--;
    *value = line.substr(i, end - i);
}

int parse_int(const char *v)
{
    long long x = strtoll(v, nullptr, 10);
    if (x > INT32_MAX) return INT32_MAX;
    if (x < INT32_MIN) return INT32_MIN;
    return static_cast<int>(x);
}

// What the header's keys say, before it meets the options.
struct edf_keys {
    header_values hv;
    int dim1 = 0, dim2 = 0;
    bool swapped = false;
    edf_type type = EDF_U16;
    int size = 2;
};

double number(const char *value) { return atof(value); }

void key_dim1(edf_keys &k, const char *value, const char *) { k.dim1 = parse_int(value); }
void key_dim2(edf_keys &k, const char *value, const char *) { k.dim2 = parse_int(value); }
void edf_key_byte_order(edf_keys &k, const char *value, const char *)
{
    k.swapped = !starts_with_nocase(value, "LowByteFirst");
}
void edf_key_distance(edf_keys &k, const char *value, const char *)
{
    k.hv.distance = static_cast<float>(number(value));
}
// SampleDistance in metres.
void key_sample_distance(edf_keys &k, const char *value, const char *)
{
    k.hv.distance = static_cast<float>(number(value) * 1000);
}
void edf_key_two_theta(edf_keys &k, const char *value, const char *) { k.hv.two_theta = number(value); }
// WaveLength in metres.
void edf_key_wavelength(edf_keys &k, const char *value, const char *)
{
    k.hv.wavelength = static_cast<float>(number(value) * 1e10);
}
// Psize_1 in metres; the record keeps micrometres.
void edf_key_pixel_size(edf_keys &k, const char *value, const char *)
{
    k.hv.pixel_size = static_cast<float>(number(value) * 1000);
}
void key_center_1(edf_keys &k, const char *value, const char *)
{
    (swap_beam_center ? k.hv.beam_y : k.hv.beam_x) = number(value);
}
void key_center_2(edf_keys &k, const char *value, const char *)
{
    (swap_beam_center ? k.hv.beam_x : k.hv.beam_y) = number(value);
}

// The type table; anything unknown becomes unsigned 16-bit.
void key_data_type(edf_keys &k, const char *value, const char *line)
{
    for (const edf_type_prefix &t : edf_types) {
        if (starts_with_nocase(value, t.prefix)) {
            k.type = t.type;
            k.size = t.size;
            return;
        }
    }
    // The header's own line, which a terminal must not take as a command.
    fprintf(stderr, "\nWarning: %s\n", said_text(line).c_str());
    fprintf(
        stderr,
        "Vesk/EDF recognizes these types:\n  UnsignedShort\n  SignedInteger\n  SignedShort\nFloat\nDouble\n\n");
    fprintf(stderr, "Using UnsignedShort.\n\n");
    k.type = EDF_U16;
    k.size = 2;
}

// In the order the keys are tried; the first row that matches takes the line.
const key_row<edf_keys> edf_key_table[] = {
    {KEY_IS, "Dim_1", key_dim1},
    {KEY_IS, "Dim_2", key_dim2},
    {KEY_IS, "ByteOrder", edf_key_byte_order},
    {KEY_IS, "DataType", key_data_type},
    {KEY_IS, "DISTANCE", edf_key_distance},
    {KEY_IS, "SampleDistance", key_sample_distance},
    {KEY_IS, "TWOTHETA", edf_key_two_theta},
    {KEY_IS, "TWO_THETA", edf_key_two_theta},
    {KEY_IS, "WaveLength", edf_key_wavelength},
    {KEY_IS, "Psize_1", edf_key_pixel_size},
    {KEY_IS, "Center_1", key_center_1},
    {KEY_IS, "Center_2", key_center_2},
};

template <typename T> T element(const unsigned char *bytes, size_t i)
{
    T v;
    memcpy(&v, bytes + i * sizeof(T), sizeof(T));
    return v;
}

// Largest absolute finite value; NaN and infinities do not count.
template <typename T> double largest_magnitude(const unsigned char *src, size_t n)
{
    double m = 0;
    for (size_t i = 0; i < n; i++) {
        double a = std::fabs(static_cast<double>(element<T>(src, i)));
        if (std::isfinite(a) && a > m) m = a;
    }
    return m;
}

// Floating values to int32: scaled by -iscale/-offset when given; otherwise
// values too small or too large for counts are stretched to 65000 at the
// largest. NaN reads as 0, values beyond the int32 range saturate. src may be
// dst's own bytes (floats of the same width, converted in place).
template <typename T>
void convert_floats(const unsigned char *src, int32_t *dst, size_t n, const char *max_message)
{
    if (pixel_scaling_requested()) {
        for (size_t i = 0; i < n; i++) {
            T v = element<T>(src, i);
            if (sizeof(T) == 4) {
                float s = static_cast<float>(pixel_offset) + static_cast<float>(v);
                dst[i] = saturate_to_int32(s * pixel_iscale);
            } else {
                dst[i] = scaled(static_cast<double>(v));
            }
        }
        return;
    }
    double m = largest_magnitude<T>(src, n);
    if (sizeof(T) == 8) {
        fprintf(stderr, "OJ1 fmax: %f\n", m);
    }
    if (m > 0 && (m < 100 || m > 1000000)) {
        char text[128];
        format_bounded(text, sizeof text, max_message, m);
        post_message(text);
        double factor = 65000.0 / m;
        for (size_t i = 0; i < n; i++)
            dst[i] = saturate_to_int32(static_cast<double>(element<T>(src, i)) * factor);
    } else {
        for (size_t i = 0; i < n; i++) dst[i] = saturate_to_int32(static_cast<double>(element<T>(src, i)));
    }
}

template <typename T> void widen_scaled_in_place(int32_t *buffer, size_t n)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(buffer);
    bool scale = pixel_scaling_requested();
    for (size_t i = n; i-- > 0;) {
        T v;
        memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        buffer[i] = scale ? scaled(v) : static_cast<int32_t>(v);
    }
}

// Cuts the blank padding that ends the header listing, keeping one character
// after the last non-blank one.
void trim_header_padding()
{
    size_t len = strnlen(header_text, HEADER_TEXT_SIZE);
    if (len < 3) return;
    size_t i = len - 3;
    while (i > 0 && isspace(static_cast<unsigned char>(header_text[i]))) i--;
    if (i > 0) header_text[i + 2] = '\0';
}

// ---------------------------------------------------------------- Bruker

// The integers (or numbers) of a header line from its 9th character on; lines
// beyond the header read as empty.
struct bruker_header {
    const char *text;
    size_t lines;
    std::string value(size_t line) const
    {
        if (line >= lines) return std::string();
        return std::string(text + line * BRUKER_LINE + 8, BRUKER_LINE - 8).c_str();
    }
};

int32_t add_saturated(int32_t a, int32_t b)
{
    return saturate_to_int32(static_cast<double>(a) + static_cast<double>(b));
}

int scan_ints(const std::string &s, int *a, int *b, int *c) { return sscanf(s.c_str(), " %d %d %d", a, b, c); }

int report_table_memory(const char *what)
{
    fprintf(stderr, "\a\nFRM2FRM-F-out of memory->too many %s", what);
    fprintf(stderr, "\n");
    return -1;
}

int report_table_read(const char *what, int err)
{
    fprintf(stderr, "\a\nFRM2FRM-F-in frm read %s table: %d\n", what, err);
    return -1;
}

// Reads a table of count entries of size bytes padded to 16 bytes.
int read_bruker_table(image_file *f, int count, size_t size, const char *memory_what, const char *read_what,
                      std::vector<unsigned char> *table)
{
    size_t bytes = checked_bytes(count, size);
    if (bytes == 0) return report_table_memory(memory_what);
    bytes = (bytes + 15) / 16 * 16;
    try {
        table->assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        return report_table_memory(memory_what);
    }
    long got = 0;
    int err = bruker_read_bytes(f, bytes, table->data(), &got);
    if (err != 0) return report_table_read(read_what, err);
    return 1;
}

}  // namespace

int bruker_read_bytes(image_file *f, size_t length, void *buffer, long *bytes_out)
{
    errno = 0;
    size_t got = image_file_read(f, buffer, length);
    if (got != length) {
        *bytes_out = -1;
        return errno != 0 ? errno : EIO;
    }
    *bytes_out = static_cast<long>(got);
    return 0;
}

int bruker_read_elements(image_file *f, size_t count, size_t size, void *buffer, long *bytes_out)
{
    size_t bytes = checked_bytes(static_cast<int64_t>(count), size);
    if (bytes == 0 && count != 0) {
        *bytes_out = -1;
        return EINVAL;
    }
    return bruker_read_bytes(f, bytes, buffer, bytes_out);
}

namespace {

// ---- EDF: the header, read whole before any key is looked at -----------------

// Whole 512-byte blocks up to the one that holds the closing "}". 1, or -1.
int read_edf_header(const char *name, image_file *f, std::vector<char> *header, size_t *have)
{
    header->assign(EDF_HEADER_MAX + 1, '\0');
    *have = image_file_read(f, header->data(), EDF_BLOCK);
    if (*have != EDF_BLOCK) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    while (!block_has_end(header->data() + *have - EDF_BLOCK, EDF_BLOCK)) {
        if (*have >= EDF_HEADER_MAX || image_file_read(f, header->data() + *have, EDF_BLOCK) != EDF_BLOCK) {
            fprintf(stderr, "%s: error reading header of %s\n", program_name, name);
            return -1;
        }
        *have += EDF_BLOCK;
    }
    if (debug_mode) fprintf(stderr, "Header size: %d bytes\n", static_cast<int>(*have));
    return 1;
}

// The lines after the first, up to one that begins with "}", into k and the
// header text.
void parse_edf_keys(const char *text, size_t have, edf_keys &k)
{
    size_t len = strnlen(text, have);
    size_t start = 0;
    bool first = true;
    std::string key, value;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] != '\n') continue;
        if (i > start) {
            std::string line(text + start, i - start);
            if (!first) {
                if (line[0] == '}') break;
                append_header_text((line + "\n").c_str());
                split_keyval(line, &key, &value);
                take_header_key(edf_key_table, k, key.c_str(), value.c_str(), line.c_str());
            }
            first = false;
        }
        start = i + 1;
    }
    trim_header_padding();
}

// ---- EDF: the pixels ------------------------------------------------------------

// The pixels after the header in the header's type and byte order, as 32-bit
// values (scaled by the options). 1, or -1.
int read_edf_pixels(const char *name, image_record *rec, image_file *f, const edf_keys &k)
{
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, k.dim1, k.dim2, &n) != 1) return -1;

    std::vector<double> doubles;
    unsigned char *raw = reinterpret_cast<unsigned char *>(rec->data);
    size_t bytes = n * static_cast<size_t>(k.size);
    if (k.type == EDF_F64) {
        try {
            doubles.resize(n);
        } catch (const std::bad_alloc &) {
            fprintf(stderr, "Memory allocation error.\n");
            return -1;
        }
        raw = reinterpret_cast<unsigned char *>(doubles.data());
    }
    if (image_file_read(f, raw, bytes) != bytes) {
        fprintf(stderr, "%s: read error on %s: the image data end early\n", program_name, name);
        return -1;
    }
    rec->total_pixels_x = k.dim1;
    rec->total_pixels_y = k.dim2;

    if (k.swapped && k.size > 1) {
        fprintf(stderr, "Swapping Bytes...\n");
        swab16_buffer(raw, bytes);
    }
    if (swap_bytes && k.size > 1) swab16_buffer(raw, bytes);
    if (swap_words) swap_halfwords32_buffer(raw, bytes);
    if (swap_dwords) swap_words64_buffer(raw, bytes);
    header_overload_value = overload_value;

    switch (k.type) {
    case EDF_U8: widen_scaled_in_place<uint8_t>(rec->data, n); break;
    case EDF_U16: widen_scaled_in_place<uint16_t>(rec->data, n); break;
    case EDF_S16: widen_scaled_in_place<int16_t>(rec->data, n); break;
    case EDF_S32:
        if (pixel_scaling_requested())
            for (size_t i = 0; i < n; i++) rec->data[i] = scaled(rec->data[i]);
        break;
    case EDF_F32:
        // Same width: converted in place, each value read before its slot is written.
        convert_floats<float>(reinterpret_cast<const unsigned char *>(rec->data), rec->data, n,
                              "Float Max: %.2g, Scale to 65000");
        break;
    case EDF_F64:
        convert_floats<double>(reinterpret_cast<const unsigned char *>(doubles.data()), rec->data, n,
                               "Double Max: %.2g, Scale to 65000");
        break;
    case EDF_S64: break;
    }
    return 1;
}

}  // namespace

int read_edf_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_EDF;
    std::vector<char> header;
    size_t have = 0;
    if (read_edf_header(name, f, &header, &have) != 1) return -1;

    start_header_values(rec, true);
    rec->phi_start = 0;
    header_overload_value = 0;
    edf_keys k;
    parse_edf_keys(header.data(), have, k);

    if (apply_header_values(k.hv, rec).beam) {
        if (beam_flip_flags & 1) beam_y_px = k.dim2 - beam_y_px;
        if (beam_flip_flags & 2) beam_x_px = k.dim1 - beam_x_px;
    } else {
        forget_beam_center();
    }
    if (k.size > 4 && k.type != EDF_F64) {
        fprintf(stderr, "Can't read %d byte data with VESK_TYPE of %d bytes.\n", k.size, 4);
        return -1;
    }
    rec->overflow_pixels = 0;
    rec->phi_end = rec->phi_start;
    return read_edf_pixels(name, rec, f, k);
}

namespace {

// ---- Bruker: the header, read whole before any key is looked at --------------

// The first block, checked for "FORMAT :" and "VERSION:", then the rest of the
// HDRBLKS blocks. 1 with the format number and the header's size, or -1.
int read_bruker_header(const char *name, image_file *f, std::vector<char> *header, int *format,
                       size_t *header_bytes)
{
    header->assign(BRUKER_MIN_BLOCKS * EDF_BLOCK + 1, '\0');
    if (image_file_read(f, header->data(), EDF_BLOCK) != EDF_BLOCK) {
        fprintf(stderr, "%s: read error1  on %s\n", program_name, name);
        return -1;
    }
    if (strncmp(header->data(), "FORMAT :", 8) != 0 || strncmp(header->data() + 80, "VERSION:", 8) != 0) {
        fprintf(stderr, "%s: read error2 on %s\n", program_name, name);
        return -1;
    }
    *format = atoi(header->data() + 8);
    const char *hb = static_cast<const char *>(memmem(header->data(), EDF_BLOCK, "HDRBLKS", 7));
    if (!hb) {
        fprintf(stderr, "Warning: Can't find HDRBLKS\n");
        return -1;
    }
    hb += 7;
    while (hb < header->data() + EDF_BLOCK && (*hb == ':' || *hb == ' ')) hb++;
    int blocks = hb < header->data() + EDF_BLOCK ? atoi(hb) : 0;
    if (blocks < 1 || blocks > BRUKER_MAX_BLOCKS) {
        fprintf(stderr, "%s: %s: bad HDRBLKS %d\n", program_name, name, blocks);
        return -1;
    }
    *header_bytes = static_cast<size_t>(blocks) * EDF_BLOCK;
    if (header->size() < *header_bytes + 1) header->resize(*header_bytes + 1, '\0');
    const size_t rest = *header_bytes - EDF_BLOCK;
    if (image_file_read(f, header->data() + EDF_BLOCK, rest) != rest) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    if (debug_mode) fprintf(stderr, "Header size: %d bytes\n", static_cast<int>(*header_bytes));
    return 1;
}

// ---- Bruker: the key table -------------------------------------------------------

// What the header's keyed lines say. The distance and the wavelength of a
// Bruker frame go into the record whatever the options fixed.
struct bruker_keys {
    header_values hv;
    int nrows = 0, ncols = 0;
    int cols_rule = 1024;  // NCOLS as far as read: a 512-column frame has binned pixels
    double angle = 0, pixel_v = 0;
    std::optional<float> distance, lambda;
};

void key_nrows(bruker_keys &k, const char *v, const char *) { sscanf(v, " %d", &k.nrows); }
void key_ncols(bruker_keys &k, const char *v, const char *)
{
    sscanf(v, " %d", &k.ncols);
    k.cols_rule = k.ncols;
}
void key_angles(bruker_keys &k, const char *v, const char *)
{
    double a[4];
    if (sscanf(v, " %lg %lg %lg %lg", &a[0], &a[1], &a[2], &a[3]) >= 1) k.angle = a[0];
}
// DISTANC in cm.
void key_distanc(bruker_keys &k, const char *v, const char *)
{
    double d;
    if (sscanf(v, " %lg", &d) == 1) k.distance = static_cast<float>(10 * d);
}
void key_wavelen(bruker_keys &k, const char *v, const char *)
{
    double w[3];
    if (sscanf(v, " %lg %lg %lg", &w[0], &w[1], &w[2]) >= 1) k.lambda = static_cast<float>(w[0]);
}
void key_center(bruker_keys &k, const char *v, const char *)
{
    double c[4] = {0, 0, 0, 0};
    int got = sscanf(v, " %lg %lg %lg %lg", &c[0], &c[1], &c[2], &c[3]);
    if (got >= 2) {
        k.hv.beam_x = k.cols_rule == 512 ? c[2] : c[0];
        k.hv.beam_y = k.cols_rule == 512 ? c[3] : c[1];
    }
}
// DETTYPE's second word: pixels per cm at 512 x 512 binning.
void key_dettype(bruker_keys &k, const char *v, const char *)
{
    char word[80];
    double per_cm = 0, other = 0;
    if (sscanf(v, " %79s %lg %lg", word, &per_cm, &other) >= 2 && per_cm > 0) {
        k.pixel_v = 5 / per_cm;
        if (k.cols_rule == 512) k.pixel_v *= 2;
        k.hv.pixel_size = static_cast<float>(k.pixel_v);
    }
}

// The key is a line's first eight characters, compared byte for byte.
const key_row<bruker_keys> bruker_key_table[] = {
    {KEY_EXACT, "NROWS  :", key_nrows},   {KEY_EXACT, "NCOLS  :", key_ncols},
    {KEY_EXACT, "ANGLES :", key_angles},  {KEY_EXACT, "DISTANC:", key_distanc},
    {KEY_EXACT, "WAVELEN:", key_wavelen}, {KEY_EXACT, "CENTER :", key_center},
    {KEY_EXACT, "DETTYPE:", key_dettype},
};

// Every 80-character line into k and the header text.
void parse_bruker_keys(const char *header, size_t lines, bruker_keys &k)
{
    for (size_t l = 0; l < lines; l++) {
        const char *line = header + l * BRUKER_LINE;
        std::string text(line, BRUKER_LINE);
        append_header_text((std::string(text.c_str()) + "\n").c_str());
        const std::string key(line, 8);
        take_header_key(bruker_key_table, k, key.c_str(), text.c_str() + 8, text.c_str());
    }
}

// ---- Bruker: the data layout, by line position -------------------------------

struct bruker_layout {
    int npixelb = 0, under_size = 0, rows = 0, cols = 0;
    int n_under = 0, n_over1 = 0, n_over2 = 0;
    float slope = 1, offset = 0;
    int baseline = 0;
};

bruker_layout read_bruker_layout(const bruker_header &bh)
{
    bruker_layout b;
    int unused = 0;
    scan_ints(bh.value(39), &b.npixelb, &b.under_size, &unused);
    if (b.under_size == 0) b.under_size = 1;
    sscanf(bh.value(40).c_str(), " %d", &b.rows);
    sscanf(bh.value(41).c_str(), " %d", &b.cols);
    scan_ints(bh.value(20), &b.n_under, &b.n_over1, &b.n_over2);
    float s, o;
    if (sscanf(bh.value(58).c_str(), " %g %g", &s, &o) == 2) b.slope = s, b.offset = o;
    int version = atoi(bh.value(1).c_str());
    if (version > 8) {
        int a = 0, c1 = 0, c = 0;
        if (scan_ints(bh.value(79), &a, &c1, &c) == 3) b.baseline = c;
    }
    return b;
}

size_t underflow_entry_bytes(const bruker_layout &b)
{
    return b.under_size == 1 || b.under_size == 2 ? static_cast<size_t>(b.under_size) : 4;
}

// A layout the pixel reading can follow, for n = NCOLS x NROWS pixels. 1, or -1.
int check_bruker_layout(const char *name, const bruker_layout &b, int format, size_t n)
{
    if (format == 100 && b.n_under > 0 && b.under_size != 1 && b.under_size != 2 && b.under_size != 4) {
        fprintf(stderr, "%s: %s: underflow entries of %d bytes cannot be read\n", program_name, name,
                b.under_size);
        return -1;
    }
    const int counts[3] = {b.n_under, b.n_over1, b.n_over2};
    for (int c : counts) {
        if (c > 0 && static_cast<size_t>(c) > n) {
            fprintf(stderr, "%s: %s: %d table entries for %zu pixels\n", program_name, name, c, n);
            return -1;
        }
    }
    return 1;
}

// ---- Bruker: the pixels and their tables --------------------------------------

struct bruker_tables {
    std::vector<unsigned char> under, over1, over2;
};

int read_bruker_tables(image_file *f, const bruker_layout &b, int format, bruker_tables *t)
{
    if (format == 86 && b.n_under >= 1)
        return read_bruker_table(f, b.n_under, 16, "overflows", "overflow", &t->over1);
    if (format != 100) return 1;
    if (b.n_under >= 1 &&
        read_bruker_table(f, b.n_under, underflow_entry_bytes(b), "underflows", "underflow", &t->under) != 1)
        return -1;
    if (b.n_over1 >= 1 && read_bruker_table(f, b.n_over1, 2, "over1flows", "over1flow", &t->over1) != 1) return -1;
    if (b.n_over2 >= 1 && read_bruker_table(f, b.n_over2, 4, "over2flows", "over2flow", &t->over2) != 1) return -1;
    return 1;
}

// FORMAT 86: 16-character entries of a 9-digit value and a 7-digit index.
void apply_format86_overflows(const bruker_layout &b, const bruker_tables &t, int32_t *d, size_t n)
{
    for (int k = 0; k < b.n_under; k++) {
        const char *entry = reinterpret_cast<const char *>(t.over1.data()) + 16 * k;
        std::string value(entry, 9), index(entry + 9, 7);
        long long idx = strtoll(index.c_str(), nullptr, 10);
        if (idx < 0 || idx >= static_cast<long long>(n)) continue;
        d[idx] = saturate_to_int32(static_cast<double>(strtoll(value.c_str(), nullptr, 10)));
    }
}

int32_t underflow_value(const unsigned char *e, size_t bytes)
{
    if (bytes == 1) return e[0];
    if (bytes == 2) {
        uint16_t v;
        memcpy(&v, e, 2);
        return v;
    }
    int32_t v;
    memcpy(&v, e, 4);
    return v;
}

// FORMAT 100: pixels of 255 and 65535 take the next value of their overflow
// table in order; zero pixels take the next underflow, the others the baseline.
void apply_format100_tables(const bruker_layout &b, const bruker_tables &t, int32_t *d, size_t n)
{
    const size_t under_bytes = underflow_entry_bytes(b);
    size_t k_under = 0, k1 = 0, k2 = 0;
    size_t c_under = b.n_under > 0 ? static_cast<size_t>(b.n_under) : 0;
    size_t c1 = b.n_over1 > 0 ? static_cast<size_t>(b.n_over1) : 0;
    size_t c2 = b.n_over2 > 0 ? static_cast<size_t>(b.n_over2) : 0;
    for (size_t i = 0; i < n; i++) {
        if (c1 && d[i] == 255 && k1 < c1) {
            uint16_t v;
            memcpy(&v, t.over1.data() + 2 * k1++, 2);
            d[i] = v;
        }
        if (c2 && d[i] == 65535 && k2 < c2) {
            int32_t v;
            memcpy(&v, t.over2.data() + 4 * k2++, 4);
            d[i] = v;
        }
        if (b.n_under > 0) {
            if (d[i] != 0)
                d[i] = add_saturated(d[i], b.baseline);
            else if (k_under < c_under)
                d[i] = underflow_value(t.under.data() + under_bytes * k_under++, under_bytes);
        } else if (b.n_under != -1) {
            d[i] = add_saturated(d[i], b.baseline);
        }
    }
}

// The pixels, their tables, the linear scale and the options' scaling. 1, or -1.
int read_bruker_pixels(image_file *f, const bruker_layout &b, int format, int32_t *d, size_t n)
{
    long got = 0;
    int err = bruker_read_elements(f, n, static_cast<size_t>(b.npixelb), d, &got);
    if (err != 0) {
        fprintf(stderr, "\a\nFRM2FRM-F-in frm read data: %d\n", err);
        return -1;
    }
    bruker_tables t;
    if (read_bruker_tables(f, b, format, &t) != 1) return -1;

    if (b.npixelb == 1) {
        widen_in_place<uint8_t>(d, n);
    } else if (b.npixelb == 2) {
        widen_in_place<uint16_t>(d, n);
    }
    if (format == 86 && b.n_under >= 1)
        apply_format86_overflows(b, t, d, n);
    else if (format == 100)
        apply_format100_tables(b, t, d, n);

    if (b.slope != 1 || b.offset != 0)
        for (size_t i = 0; i < n; i++)
            d[i] = saturate_to_int32(static_cast<float>(static_cast<float>(d[i]) * b.slope + b.offset + 0.5f));
    if (pixel_scaling_requested())
        for (size_t i = 0; i < n; i++) d[i] = scaled(d[i]);
    return 1;
}

// A known centre moves along the detector's swing by the ANGLES two-theta.
void place_bruker_beam_center(const bruker_keys &k, const image_record *rec)
{
    if (!beam_center_known) return;
    if (k.pixel_v > 0) {
        double s = rec->distance / k.pixel_v * 6.283185306;
        if (k.angle <= 180)
            beam_y_px += k.angle / 360 * s;
        else
            beam_y_px -= (360 - k.angle) / 360 * s;
    }
    pixel_to_mm_sized(k.ncols, k.nrows, beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
}

}  // namespace

int read_bruker_image(const char *name, image_record *rec, image_file *f)
{
    header_text[0] = '\0';
    file_type = FT_EDF;
    std::vector<char> header;
    int format = 0;
    size_t header_bytes = 0;
    if (read_bruker_header(name, f, &header, &format, &header_bytes) != 1) return -1;

    const size_t lines = header_bytes / BRUKER_LINE;
    bruker_keys k;
    parse_bruker_keys(header.data(), lines, k);
    if (k.distance) rec->distance = *k.distance;
    if (k.lambda) rec->lambda = *k.lambda;
    apply_header_values(k.hv, rec);

    const bruker_layout b = read_bruker_layout(bruker_header{header.data(), lines});
    if (b.npixelb != 1 && b.npixelb != 2 && b.npixelb != 4) {
        fprintf(stderr, "%s: %s: %d bytes per pixel cannot be read\n", program_name, name, b.npixelb);
        return -1;
    }
    if (b.rows != k.nrows || b.cols != k.ncols) {
        fprintf(stderr, "%s: %s: data of %d rows x %d columns, but NROWS %d and NCOLS %d\n", program_name, name,
                b.rows, b.cols, k.nrows, k.ncols);
        return -1;
    }
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, k.ncols, k.nrows, &n) != 1) return -1;
    if (check_bruker_layout(name, b, format, n) != 1) return -1;
    rec->total_pixels_x = k.ncols;
    rec->total_pixels_y = k.nrows;
    place_bruker_beam_center(k, rec);
    return read_bruker_pixels(f, b, format, rec->data, n);
}
