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
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK = 512;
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
    {"Unsigned16", EDF_U16, 2}, {"UnsignedShort", EDF_U16, 2}, {"Signed16", EDF_S16, 2},
    {"SignedShort", EDF_S16, 2}, {"Signed32", EDF_S32, 4},     {"SignedInteger", EDF_S32, 4},
    {"UnsignedInteger", EDF_S32, 4}, {"Unsigned32", EDF_S32, 4}, {"Signed64", EDF_S64, 8},
    {"Unsigned8", EDF_U8, 1},    {"UnsignedByte", EDF_U8, 1},   {"Float", EDF_F32, 4},
    {"Double", EDF_F64, 8},      {"DoubleValue", EDF_F64, 8}};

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

bool key_is(const std::string &key, const char *name) { return equals_nocase(key.c_str(), name); }

int parse_int(const std::string &v)
{
    long long x = strtoll(v.c_str(), nullptr, 10);
    if (x > INT32_MAX) return INT32_MAX;
    if (x < INT32_MIN) return INT32_MIN;
    return static_cast<int>(x);
}

struct edf_state {
    int dim1 = 0, dim2 = 0;
    bool swapped = false;
    edf_type type = EDF_U16;
    int size = 2;
};

void apply_edf_line(const std::string &line, header_values *hv, edf_state *st)
{
    std::string key, value;
    split_keyval(line, &key, &value);
    double v = atof(value.c_str());
    if (key_is(key, "Dim_1")) {
        st->dim1 = parse_int(value);
    } else if (key_is(key, "Dim_2")) {
        st->dim2 = parse_int(value);
    } else if (key_is(key, "ByteOrder")) {
        st->swapped = !starts_with_nocase(value.c_str(), "LowByteFirst");
    } else if (key_is(key, "DataType")) {
        for (const edf_type_prefix &t : edf_types) {
            if (starts_with_nocase(value.c_str(), t.prefix)) {
                st->type = t.type;
                st->size = t.size;
                return;
            }
        }
        fprintf(stderr, "\nWarning: %s\n", line.c_str());
        fprintf(stderr, "Vesk/EDF recognizes these types:\n  UnsignedShort\n  SignedInteger\n  SignedShort\nFloat\nDouble\n\n");
        fprintf(stderr, "Using UnsignedShort.\n\n");
        st->type = EDF_U16;
        st->size = 2;
    } else if (key_is(key, "DISTANCE")) {
        hv->distance = static_cast<float>(v);
    } else if (key_is(key, "SampleDistance")) {
        hv->distance = static_cast<float>(v * 1000);
    } else if (key_is(key, "TWOTHETA") || key_is(key, "TWO_THETA")) {
        hv->two_theta = v;
    } else if (key_is(key, "WaveLength")) {
        hv->wavelength = static_cast<float>(v * 1e10);
    } else if (key_is(key, "Psize_1")) {
        hv->pixel_size = static_cast<float>(v * 1000);
    } else if (key_is(key, "Center_1")) {
        (swap_beam_center ? hv->beam_y : hv->beam_x) = v;
    } else if (key_is(key, "Center_2")) {
        (swap_beam_center ? hv->beam_x : hv->beam_y) = v;
    }
}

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

int scan_ints(const std::string &s, int *a, int *b, int *c)
{
    return sscanf(s.c_str(), " %d %d %d", a, b, c);
}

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
int read_bruker_table(image_file *f, int count, size_t size, const char *memory_what,
                      const char *read_what, std::vector<unsigned char> *table)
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

int read_edf_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_EDF;
    std::vector<char> header(EDF_HEADER_MAX + 1, '\0');
    size_t have = image_file_read(f, header.data(), BLOCK);
    if (have != BLOCK) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    while (!block_has_end(header.data() + have - BLOCK, BLOCK)) {
        if (have >= EDF_HEADER_MAX || image_file_read(f, header.data() + have, BLOCK) != BLOCK) {
            fprintf(stderr, "%s: error reading header of %s\n", program_name, name);
            return -1;
        }
        have += BLOCK;
    }
    if (debug_mode) fprintf(stderr, "Header size: %d bytes\n", static_cast<int>(have));

    start_header_values(rec, true);
    rec->phi_start = 0;
    header_overload_value = 0;
    edf_state st;
    header_values hv;

    // Lines after the first, up to one that begins with "}".
    const char *text = header.data();
    size_t len = strnlen(text, have);
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] != '\n') continue;
        if (i > start) {
            std::string line(text + start, i - start);
            if (!first) {
                if (line[0] == '}') break;
                append_header_text((line + "\n").c_str());
                apply_edf_line(line, &hv, &st);
            }
            first = false;
        }
        start = i + 1;
    }
    trim_header_padding();

    if (apply_header_values(hv, rec).beam) {
        if (beam_flip_flags & 1) beam_y_px = st.dim2 - beam_y_px;
        if (beam_flip_flags & 2) beam_x_px = st.dim1 - beam_x_px;
    } else {
        forget_beam_center();
    }
    if (st.size > 4 && st.type != EDF_F64) {
        fprintf(stderr, "Can't read %d byte data with VESK_TYPE of %d bytes.\n", st.size, 4);
        return -1;
    }
    rec->overflow_pixels = 0;
    rec->phi_end = rec->phi_start;
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, st.dim1, st.dim2, &n) != 1) return -1;

    std::vector<double> doubles;
    unsigned char *raw = reinterpret_cast<unsigned char *>(rec->data);
    size_t bytes = n * static_cast<size_t>(st.size);
    if (st.type == EDF_F64) {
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
    rec->total_pixels_x = st.dim1;
    rec->total_pixels_y = st.dim2;

    if (st.swapped && st.size > 1) {
        fprintf(stderr, "Swapping Bytes...\n");
        swab16_buffer(raw, bytes);
    }
    if (swap_bytes && st.size > 1) swab16_buffer(raw, bytes);
    if (swap_words) swap_halfwords32_buffer(raw, bytes);
    if (swap_dwords) swap_words64_buffer(raw, bytes);
    header_overload_value = overload_value;

    switch (st.type) {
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

int read_bruker_image(const char *name, image_record *rec, image_file *f)
{
    header_text[0] = '\0';
    file_type = FT_EDF;
    std::vector<char> header(BRUKER_MIN_BLOCKS * BLOCK + 1, '\0');
    if (image_file_read(f, header.data(), BLOCK) != BLOCK) {
        fprintf(stderr, "%s: read error1  on %s\n", program_name, name);
        return -1;
    }
    if (strncmp(header.data(), "FORMAT :", 8) != 0 || strncmp(header.data() + 80, "VERSION:", 8) != 0) {
        fprintf(stderr, "%s: read error2 on %s\n", program_name, name);
        return -1;
    }
    int format = atoi(header.data() + 8);
    const char *hb = static_cast<const char *>(memmem(header.data(), BLOCK, "HDRBLKS", 7));
    if (!hb) {
        fprintf(stderr, "Warning: Can't find HDRBLKS\n");
        return -1;
    }
    hb += 7;
    while (hb < header.data() + BLOCK && (*hb == ':' || *hb == ' ')) hb++;
    int blocks = hb < header.data() + BLOCK ? atoi(hb) : 0;
    if (blocks < 1 || blocks > BRUKER_MAX_BLOCKS) {
        fprintf(stderr, "%s: %s: bad HDRBLKS %d\n", program_name, name, blocks);
        return -1;
    }
    size_t header_bytes = static_cast<size_t>(blocks) * BLOCK;
    if (header.size() < header_bytes + 1) header.resize(header_bytes + 1, '\0');
    if (image_file_read(f, header.data() + BLOCK, header_bytes - BLOCK) != header_bytes - BLOCK) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    if (debug_mode) fprintf(stderr, "Header size: %d bytes\n", static_cast<int>(header_bytes));

    // Lines by key. The distance and the wavelength of a Bruker frame go into
    // the record whatever the options fixed.
    header_values hv;
    int nrows = 0, ncols = 0, cols_rule = 1024;
    double angle = 0, pixel_v = 0;
    size_t lines = header_bytes / BRUKER_LINE;
    for (size_t l = 0; l < lines; l++) {
        const char *line = header.data() + l * BRUKER_LINE;
        std::string text(line, BRUKER_LINE);
        append_header_text((std::string(text.c_str()) + "\n").c_str());
        const char *v = text.c_str() + 8;
        if (strncmp(line, "NROWS  :", 8) == 0) {
            sscanf(v, " %d", &nrows);
        } else if (strncmp(line, "NCOLS  :", 8) == 0) {
            sscanf(v, " %d", &ncols);
            cols_rule = ncols;
        } else if (strncmp(line, "ANGLES :", 8) == 0) {
            double a[4];
            if (sscanf(v, " %lg %lg %lg %lg", &a[0], &a[1], &a[2], &a[3]) >= 1) angle = a[0];
        } else if (strncmp(line, "DISTANC:", 8) == 0) {
            double d;
            if (sscanf(v, " %lg", &d) == 1) rec->distance = static_cast<float>(10 * d);
        } else if (strncmp(line, "WAVELEN:", 8) == 0) {
            double w[3];
            if (sscanf(v, " %lg %lg %lg", &w[0], &w[1], &w[2]) >= 1) rec->lambda = static_cast<float>(w[0]);
        } else if (strncmp(line, "CENTER :", 8) == 0) {
            double c[4] = {0, 0, 0, 0};
            int got = sscanf(v, " %lg %lg %lg %lg", &c[0], &c[1], &c[2], &c[3]);
            if (got >= 2) {
                hv.beam_x = cols_rule == 512 ? c[2] : c[0];
                hv.beam_y = cols_rule == 512 ? c[3] : c[1];
            }
        } else if (strncmp(line, "DETTYPE:", 8) == 0) {
            char word[80];
            double per_cm = 0, other = 0;
            if (sscanf(v, " %79s %lg %lg", word, &per_cm, &other) >= 2 && per_cm > 0) {
                pixel_v = 5 / per_cm;
                if (cols_rule == 512) pixel_v *= 2;
                hv.pixel_size = static_cast<float>(pixel_v);
            }
        }
    }
    apply_header_values(hv, rec);

    // Data layout by line position.
    bruker_header bh{header.data(), lines};
    int npixelb = 0, under_size = 0, rows = 0, cols = 0, unused = 0;
    int n_under = 0, n_over1 = 0, n_over2 = 0;
    scan_ints(bh.value(39), &npixelb, &under_size, &unused);
    if (under_size == 0) under_size = 1;
    sscanf(bh.value(40).c_str(), " %d", &rows);
    sscanf(bh.value(41).c_str(), " %d", &cols);
    scan_ints(bh.value(20), &n_under, &n_over1, &n_over2);
    float slope = 1, offset = 0;
    {
        float s, o;
        if (sscanf(bh.value(58).c_str(), " %g %g", &s, &o) == 2) slope = s, offset = o;
    }
    int version = atoi(bh.value(1).c_str());
    int baseline = 0;
    if (version > 8) {
        int a = 0, b = 0, c = 0;
        if (scan_ints(bh.value(79), &a, &b, &c) == 3) baseline = c;
    }

    if (npixelb != 1 && npixelb != 2 && npixelb != 4) {
        fprintf(stderr, "%s: %s: %d bytes per pixel cannot be read\n", program_name, name, npixelb);
        return -1;
    }
    if (rows != nrows || cols != ncols) {
        fprintf(stderr, "%s: %s: data of %d rows x %d columns, but NROWS %d and NCOLS %d\n",
                program_name, name, rows, cols, nrows, ncols);
        return -1;
    }
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, ncols, nrows, &n) != 1) return -1;
    size_t under_bytes = under_size == 1 || under_size == 2 ? static_cast<size_t>(under_size) : 4;
    if (format == 100 && n_under > 0 && under_size != 1 && under_size != 2 && under_size != 4) {
        fprintf(stderr, "%s: %s: underflow entries of %d bytes cannot be read\n", program_name, name,
                under_size);
        return -1;
    }
    int counts[3] = {n_under, n_over1, n_over2};
    for (int c : counts) {
        if (c > 0 && static_cast<size_t>(c) > n) {
            fprintf(stderr, "%s: %s: %d table entries for %zu pixels\n", program_name, name, c, n);
            return -1;
        }
    }
    rec->total_pixels_x = ncols;
    rec->total_pixels_y = nrows;

    if (beam_center_known) {
        if (pixel_v > 0) {
            double s = rec->distance / pixel_v * 6.283185306;
            if (angle <= 180)
                beam_y_px += angle / 360 * s;
            else
                beam_y_px -= (360 - angle) / 360 * s;
        }
        pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    }

    long got = 0;
    int err = bruker_read_elements(f, n, static_cast<size_t>(npixelb), rec->data, &got);
    if (err != 0) {
        fprintf(stderr, "\a\nFRM2FRM-F-in frm read data: %d\n", err);
        return -1;
    }

    std::vector<unsigned char> under, over1, over2;
    if (format == 86 && n_under >= 1) {
        if (read_bruker_table(f, n_under, 16, "overflows", "overflow", &over1) != 1) return -1;
    } else if (format == 100) {
        if (n_under >= 1 &&
            read_bruker_table(f, n_under, under_bytes, "underflows", "underflow", &under) != 1)
            return -1;
        if (n_over1 >= 1 && read_bruker_table(f, n_over1, 2, "over1flows", "over1flow", &over1) != 1)
            return -1;
        if (n_over2 >= 1 && read_bruker_table(f, n_over2, 4, "over2flows", "over2flow", &over2) != 1)
            return -1;
    }

    if (npixelb == 1) {
        widen_in_place<uint8_t>(rec->data, n);
    } else if (npixelb == 2) {
        widen_in_place<uint16_t>(rec->data, n);
    }

    int32_t *d = rec->data;
    if (format == 86 && n_under >= 1) {
        for (int k = 0; k < n_under; k++) {
            const char *entry = reinterpret_cast<const char *>(over1.data()) + 16 * k;
            std::string value(entry, 9), index(entry + 9, 7);
            long long idx = strtoll(index.c_str(), nullptr, 10);
            if (idx < 0 || idx >= static_cast<long long>(n)) continue;
            d[idx] = saturate_to_int32(static_cast<double>(strtoll(value.c_str(), nullptr, 10)));
        }
    } else if (format == 100) {
        size_t k_under = 0, k1 = 0, k2 = 0;
        size_t c_under = n_under > 0 ? static_cast<size_t>(n_under) : 0;
        size_t c1 = n_over1 > 0 ? static_cast<size_t>(n_over1) : 0;
        size_t c2 = n_over2 > 0 ? static_cast<size_t>(n_over2) : 0;
        for (size_t i = 0; i < n; i++) {
            if (c1 && d[i] == 255 && k1 < c1) {
                uint16_t v;
                memcpy(&v, over1.data() + 2 * k1++, 2);
                d[i] = v;
            }
            if (c2 && d[i] == 65535 && k2 < c2) {
                int32_t v;
                memcpy(&v, over2.data() + 4 * k2++, 4);
                d[i] = v;
            }
            if (n_under > 0) {
                if (d[i] != 0) {
                    d[i] = add_saturated(d[i], baseline);
                } else if (k_under < c_under) {
                    const unsigned char *e = under.data() + under_bytes * k_under++;
                    if (under_bytes == 1) {
                        d[i] = e[0];
                    } else if (under_bytes == 2) {
                        uint16_t v;
                        memcpy(&v, e, 2);
                        d[i] = v;
                    } else {
                        int32_t v;
                        memcpy(&v, e, 4);
                        d[i] = v;
                    }
                }
            } else if (n_under != -1) {
                d[i] = add_saturated(d[i], baseline);
            }
        }
    }

    if (slope != 1 || offset != 0)
        for (size_t i = 0; i < n; i++)
            d[i] = saturate_to_int32(static_cast<float>(static_cast<float>(d[i]) * slope + offset + 0.5f));
    if (pixel_scaling_requested())
        for (size_t i = 0; i < n; i++) d[i] = scaled(d[i]);
    return 1;
}
