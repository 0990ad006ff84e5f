// SMV images and ASCII output.
//
// An SMV file is a text header between "{" and "}" of "KEY=value;" lines,
// padded to HEADER_BYTES (a multiple of 512), followed by the pixels as 8-,
// 16- or 32-bit integers or in CCP4-packed form. The header of the last file
// read is kept so that writing the image back keeps its keys.
#include "imagefiles/smv.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/key_table.h"
#include "imagefiles/paths.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/readers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <optional>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// The working copy of the header that the reader cuts into lines.
std::string smv_header_work;

constexpr size_t smv_block = 512;
// "{", newline, "HEADER_BYTES=": the size field follows at offset 15, 5 wide.
const char header_bytes_prefix[] = "{\nHEADER_BYTES=";
constexpr size_t size_field = 15;

// Element types of SMV data.
enum smv_element { el_u16, el_s16, el_s32, el_u8, el_s8 };

struct element_type {
    smv_element kind;
    int size;
};

// The type table; "mad" keeps the type, anything unknown becomes unsigned 16-bit.
void apply_type(const char *value, const char *line, element_type *t)
{
    struct row {
        const char *prefix;
        smv_element kind;
        int size;
        const char *message;
    };
    static const row rows[] = {
        {"unsigned_short", el_u16, 2, nullptr},
        {"unsigned short int", el_u16, 2, nullptr},
        {"signed_short", el_s16, 2, nullptr},
        {"short int", el_s16, 2, nullptr},
        {"long_integer", el_s32, 4, "Reading long_integer as signed_int\n"},
        {"long int", el_s32, 4, "Reading long_integer as signed_int\n"},
        {"long_long_integer", el_s32, 8, "Reading long_integer\n"},  // refused by its size
        {"signed_integer", el_s32, 4, nullptr},
        {"signed_int", el_s32, 4, nullptr},
        {"signed_long", el_s32, 4, "Reading signed_long as signed_int\n"},
        {"unsigned_char", el_u8, 1, nullptr},
        {"unsigned char", el_u8, 1, nullptr},
        {"unsigned_byte", el_u8, 1, nullptr},
        {"signed_char", el_s8, 1, nullptr},
        {"signed_byte", el_s8, 1, nullptr},
        {"signed char", el_s8, 1, nullptr},
        {"unsigned_long", el_s32, 4, "Reading unsigned_long as signed_int\n"},
        {"unsigned_int", el_s32, 4, "Reading unsigned_int as signed_int\n"},
        {"unsigned long int", el_s32, 4, "Reading unsigned int as signed int\n"},
    };
    for (const row &r : rows) {
        if (!starts_with_nocase(value, r.prefix)) continue;
        if (r.message && verbose_mode) fprintf(stderr, "%s", r.message);
        t->kind = r.kind;
        t->size = r.size;
        return;
    }
    if (starts_with_nocase(value, "mad")) return;
    // The header's own line, which a terminal must not take as a command.
    fprintf(stderr, "\nWarning: %s\n", said_text(line).c_str());
    fprintf(stderr, "Vesk recognizes these types:\n  signed_char\n  unsigned_char\n  unsigned_short\n"
                    "  signed_short\n  signed_int\n");
    fprintf(stderr, "Using unsigned_short.\n\n");
    t->kind = el_u16;
    t->size = 2;
}

// Up to max numbers of a blank-separated list; returns how many were read.
int parse_numbers(const char *value, double *out, int max)
{
    int n = 0;
    const char *p = value;
    while (n < max) {
        char *end = nullptr;
        double v = strtod(p, &end);
        if (end == p) break;
        out[n++] = v;
        p = end;
    }
    return n;
}

// Writes the length into the HEADER_BYTES size field.
void write_size_field(char *header, size_t length)
{
    if (strncmp(header, header_bytes_prefix, size_field) != 0) return;
    char field[16];
    format_bounded(field, sizeof field, "%5zu", length);
    size_t flen = strlen(field);
    if (flen > 5) return;  // cannot happen below 100000 characters
    memcpy(header + size_field, field, 5);
    if (header[size_field + 5] >= '0' && header[size_field + 5] <= '9') header[size_field + 5] = ' ';
}

// The edits rewrite HEADER_BYTES as a 5-character field right after "{" and
// a newline. A header read from a file that lays it out otherwise (say
// "HEADER_BYTES=512;" or on a later line) is brought into that layout, so the
// edits never overwrite its neighbouring keys.
void normalise_header_layout()
{
    const char *h = smv_header;
    bool ok = strncmp(h, header_bytes_prefix, size_field) == 0 && h[size_field + 5] == ';';
    for (size_t k = size_field; ok && k < size_field + 5; ++k) ok = h[k] == ' ' || (h[k] >= '0' && h[k] <= '9');
    if (ok) return;
    std::string text(smv_header);
    size_t key = text.find("HEADER_BYTES");
    if (key != std::string::npos) {
        size_t start = text.rfind('\n', key);
        start = start == std::string::npos ? 0 : start + 1;
        size_t stop = text.find('\n', key);
        text.erase(start, stop == std::string::npos ? std::string::npos : stop + 1 - start);
    }
    if (!text.empty() && text[0] == '{') text.erase(0, text.size() > 1 && text[1] == '\n' ? 2 : 1);
    std::string rebuilt = string_printf("{\nHEADER_BYTES=%5zu;\n", text.size() + 21) + text;
    copy_bounded(smv_header, SMV_HEADER_SIZE + 1, rebuilt.c_str());
}

// The position of the last "\nkey=" before the header's first "}", or npos.
size_t last_key_position(const char *key, const char *header)
{
    const char *close = strchr(header, '}');
    size_t limit = close ? static_cast<size_t>(close - header) : strlen(header);
    std::string needle = std::string("\n") + key + "=";
    size_t found = std::string::npos;
    const char *p = header;
    while ((p = strstr(p, needle.c_str())) != nullptr && static_cast<size_t>(p - header) < limit) {
        found = static_cast<size_t>(p - header);
        ++p;
    }
    return found;
}

// The data type the header states: the last of its TYPE and data_type lines
// (the reader takes both), empty when none.
std::string header_type(const char *header)
{
    static const char *const keys[] = {"TYPE", "Data_type", "data_type", "DATA_TYPE"};
    size_t best = std::string::npos;
    const char *best_key = nullptr;
    for (const char *k : keys) {
        size_t pos = last_key_position(k, header);
        if (pos != std::string::npos && (best == std::string::npos || pos > best)) {
            best = pos;
            best_key = k;
        }
    }
    if (!best_key) return std::string();
    char value[256];
    smv_get_header_value(best_key, value, sizeof value, header);
    trim_value(value);
    return value;
}

bool is_32bit_type(const std::string &t)
{
    static const char *const names[] = {"signed_int",    "signed_integer", "long_integer",     "signed_long",
                                        "unsigned_long", "unsigned_int",   "unsigned_integer", "long int"};
    for (const char *n : names)
        if (starts_with_nocase(t.c_str(), n)) return true;
    return false;
}

bool is_unsigned_16bit_type(const std::string &t)
{
    return t.empty() || starts_with_nocase(t.c_str(), "unsigned_short") ||
           starts_with_nocase(t.c_str(), "unsigned short int");
}

// Reads exactly n bytes; the count delivered.
size_t read_bytes(image_file *f, void *buffer, size_t n) { return n ? image_file_read(f, buffer, n) : 0; }

// Reads and drops n bytes, for the part of an oversized header that is not
// kept (works on a pipe too).
bool skip_bytes(image_file *f, size_t n)
{
    char scratch[4096];
    while (n > 0) {
        size_t k = std::min(n, sizeof scratch);
        if (read_bytes(f, scratch, k) != k) return false;
        n -= k;
    }
    return true;
}

const char *name_for_messages(const char *path) { return path && *path ? path : "stdout"; }

int finish_stream(FILE *stream)
{
    if (stream == stdout) return fflush(stream);
    return fclose(stream);
}

}  // namespace

void make_smv_header()
{
    std::string h = "{\nHEADER_BYTES=  512;\nCOMMENT=Written by vesk;\nDIM=2;\n";
    h += string_printf("SIZE1=%d;\nSIZE2=%d;\n", image_width, image_height);
    h += "TYPE=unsigned_short;\nBYTE_ORDER=little_endian;\n}\f\n";
    if (h.size() < smv_block) h.append(smv_block - h.size(), '\n');
    copy_bounded(smv_header, SMV_HEADER_SIZE + 1, h.c_str());
    // A fresh header describes plain 16-bit data; packing is kept only for a
    // packed SMV file that is written back under its own header.
    smv_packed = 0;
}

namespace {

// The key of a header line as the reader sees it: the text before "=" without
// white space.
std::string line_key(const std::string &line)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::string();
    std::string key;
    for (size_t i = 0; i < eq; i++)
        if (!isspace(static_cast<unsigned char>(line[i]))) key += line[i];
    return key;
}

// Keys the reader takes as one: the key itself in any case, and TYPE and
// data_type for each other.
bool same_key(const std::string &a, const char *b)
{
    auto is_type = [](const char *k) { return equals_nocase(k, "TYPE") || equals_nocase(k, "data_type"); };
    return equals_nocase(a.c_str(), b) || (is_type(a.c_str()) && is_type(b));
}

}  // namespace

int smv_set_header_value(const char *key, const char *value, char *header)
{
    if (!key || !header) return -1;
    const size_t old_len = strnlen(header, SMV_HEADER_SIZE);
    const char *close = static_cast<const char *>(memchr(header, '}', old_len));
    const size_t start = close ? static_cast<size_t>(close - header) : old_len;
    // A key that has lines already loses them: other readers take the first
    // line of a key, this one the last, so a header holds each key once.
    std::string text;
    text.reserve(old_len + 64);
    for (size_t pos = 0; pos < start;) {
        const char *nl = static_cast<const char *>(memchr(header + pos, '\n', start - pos));
        const size_t stop = nl ? static_cast<size_t>(nl - header) + 1 : start;
        const std::string line(header + pos, stop - pos);
        if (pos == 0 || !same_key(line_key(line), key)) text += line;
        pos = stop;
    }
    text += std::string(key) + "=" + (value ? value : "") + ";\n}\f\n";
    text.append((4 - text.size() % 4) % 4, ' ');
    // A header that was closed keeps at least its length, padded with blanks.
    if (close && old_len > text.size()) text.append(old_len - text.size(), ' ');
    if (text.size() > SMV_HEADER_SIZE) {
        fprintf(stderr, "warning: SMV header full; %s not added\n", key);
        return -1;
    }
    memcpy(header, text.data(), text.size());
    header[text.size()] = '\0';
    if (text.size() > smv_block) write_size_field(header, text.size());
    return 1;
}

void smv_get_header_value(const char *key, char *result, size_t result_size, const char *header)
{
    if (!result || result_size == 0) return;
    result[0] = '\0';
    if (!key || !header) return;
    size_t pos = last_key_position(key, header);
    if (pos == std::string::npos) return;
    const char *v = header + pos + 1 + strlen(key) + 1;
    size_t n = strcspn(v, ";");
    if (n >= result_size) n = result_size - 1;
    memcpy(result, v, n);
    result[n] = '\0';
}

int smv_pad_header(char *header, size_t block)
{
    if (!header || block == 0) return -1;
    size_t len = strnlen(header, SMV_HEADER_SIZE);
    char *close = static_cast<char *>(memchr(header, '}', len));
    if (!close) {
        if (len + 2 > SMV_HEADER_SIZE) {
            fprintf(stderr, "warning: SMV header too long to close\n");
            return -1;
        }
        header[len] = '\n';
        header[len + 1] = '}';
        header[len + 2] = '\0';
        close = header + len + 1;
    }
    size_t closed = static_cast<size_t>(close - header) + 3;  // "}", form feed, newline
    size_t padded = (closed + block - 1) / block * block;
    if (padded > SMV_HEADER_SIZE) {
        fprintf(stderr, "warning: SMV header of %zu characters cannot be padded to %zu within %zu\n", closed,
                block, SMV_HEADER_SIZE);
        return -1;
    }
    close[1] = '\f';
    close[2] = '\n';
    memset(header + closed, ' ', padded - closed);
    header[padded] = '\0';
    write_size_field(header, padded);
    return 1;
}

namespace {

// ---- The header: read whole before any key is looked at ---------------------

// Calls f(line) for each line of the header text after the first ("{"), up to
// the line that starts with "}"; f returns false to stop early.
template <typename F> void for_each_header_line(const std::string &text, F f)
{
    size_t pos = text.find('\n');  // the first line ("{") is skipped
    pos = pos == std::string::npos ? text.size() : pos + 1;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t stop = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(pos, stop - pos);
        pos = stop + 1;
        if (line.empty()) continue;
        if (line[0] == '}') break;
        if (!f(line)) break;
    }
}

// The value of the first HEADER_BYTES line of the first block, or 0. Later
// lines with that key never read further: a header that repeats it cannot make
// the reader consume the data.
long first_header_bytes(const std::string &block)
{
    long h = 0;
    char key[256], value[1024];
    for_each_header_line(block, [&](const std::string &line) {
        parse_header_keyval(line.c_str(), key, value);
        if (!equals_nocase(key, "HEADER_BYTES")) return true;
        h = strtol(value, nullptr, 10);
        return false;
    });
    return h;
}

// Reads the header into smv_header: the first block, then, when its
// HEADER_BYTES asks for more, the rest (a header beyond SMV_HEADER_SIZE
// keeps its first SMV_HEADER_SIZE characters and the stream passes over the
// others). 1, or -1 after a message.
int read_smv_header(const char *name, image_file *f)
{
    memset(smv_header, 0, smv_block + 1);
    if (read_bytes(f, smv_header, smv_block) != smv_block) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    smv_header[smv_block] = '\0';
    if (smv_header[0] != '{' || !strstr(smv_header, "HEADER_BYTES")) return -1;

    const long h = first_header_bytes(std::string(smv_header));
    size_t keep = 0, skip = 0;
    if (h > static_cast<long>(SMV_HEADER_SIZE)) {
        fprintf(stderr, "warning: header too big (%ld bytes, max=%zu)\n", h, SMV_HEADER_SIZE);
        keep = SMV_HEADER_SIZE - smv_block;
        skip = static_cast<size_t>(h) - SMV_HEADER_SIZE;
    } else if (h > static_cast<long>(smv_block)) {
        keep = static_cast<size_t>(h) - smv_block;
    }
    if (keep) {
        size_t got = read_bytes(f, smv_header + smv_block, keep);
        smv_header[smv_block + got] = '\0';
        if (got != keep || !skip_bytes(f, skip)) {
            fprintf(stderr, "%s: Read error on %s\n", program_name, name);
            return -1;
        }
    }
    return 1;
}

// ---- The key table -------------------------------------------------------------

// What the header's keys say, before it meets the options.
struct smv_keys {
    header_values hv;
    int width = 0, height = 0;
    int dim = 2;
    element_type type = {el_u16, 2};
    bool big_endian = false;
    bool packed = false;
    float phi_start = 0.0f;
    double osc = 0.0;
    int saturation = 0;
    bool want_two_theta_correction = false;
    // Beam centre as the header gives it: in mm (each coordinate on its own),
    // or in pixels (spatial keys, both); the last kind given counts.
    std::optional<double> centre_mm_x, centre_mm_y;
    bool centre_in_pixels = false;
    double centre_px_x = 0.0, centre_px_y = 0.0;
    // The pixel size as the header writes it, in double precision: a centre
    // in mm that falls on a half pixel must round as the header's numbers
    // say, not as their single-precision copy in the record does.
    double pixel_mm = 0.0;
};

void key_size1(smv_keys &k, const char *value, const char *) { k.width = atoi(value); }
void key_size2(smv_keys &k, const char *value, const char *) { k.height = atoi(value); }
void key_byte_order(smv_keys &k, const char *value, const char *)
{
    k.big_endian = starts_with_nocase(value, "big_endian");
}
void key_type(smv_keys &k, const char *value, const char *line) { apply_type(value, line, &k.type); }
void key_distance(smv_keys &k, const char *value, const char *)
{
    k.hv.distance = static_cast<float>(atof(value));
}
void key_two_theta(smv_keys &k, const char *value, const char *) { k.hv.two_theta = atof(value); }
void key_wavelength(smv_keys &k, const char *value, const char *)
{
    k.hv.wavelength = static_cast<float>(atof(value));
}
void key_pixel_size(smv_keys &k, const char *value, const char *)
{
    k.pixel_mm = atof(value);
    k.hv.pixel_size = static_cast<float>(k.pixel_mm);
}
void key_dim(smv_keys &k, const char *value, const char *) { k.dim = atoi(value); }
void key_saturation(smv_keys &k, const char *value, const char *)
{
    k.saturation = saturate_to_int32(atof(value));
}
void key_osc_start(smv_keys &k, const char *value, const char *) { k.phi_start = static_cast<float>(atof(value)); }
void key_osc_range(smv_keys &k, const char *value, const char *) { k.osc = atof(value); }
void key_pad_data_format(smv_keys &, const char *, const char *) { smv_pad_data_format = 1; }

void key_source_wavelength(smv_keys &k, const char *value, const char *)
{
    const char *blank = strchr(value, ' ');
    k.hv.wavelength = static_cast<float>(atof(blank ? blank + 1 : value));
}

// The goniostat's distance counts only where no DISTANCE line gave one.
void key_gonio_values(smv_keys &k, const char *value, const char *)
{
    double v[6] = {0, 0, 0, 0, 0, 0};
    int got = parse_numbers(value, v, 6);
    if ((!k.hv.distance || *k.hv.distance == 0.0f) && got >= 6) k.hv.distance = static_cast<float>(v[5]);
    if (got >= 2) {
        k.hv.two_theta = fabs(v[1]) < 0.01 ? 0.0 : v[1];
        if (*k.hv.two_theta != 0.0) k.want_two_theta_correction = true;
    }
}

void spatial_centre(smv_keys &k, const char *value, bool distortion)
{
    double v[3] = {0, 0, 0};
    int got = parse_numbers(value, v, 3);
    if (distortion && got >= 3) {
        k.pixel_mm = v[2];
        k.hv.pixel_size = static_cast<float>(v[2]);
        k.hv.current_pixel_size = v[2];
    }
    if (got >= 2) {
        k.centre_px_x = swap_beam_center ? v[1] : v[0];
        k.centre_px_y = swap_beam_center ? v[0] : v[1];
        k.centre_in_pixels = true;
    }
}
void key_distortion_info(smv_keys &k, const char *value, const char *) { spatial_centre(k, value, true); }
void key_beam_position(smv_keys &k, const char *value, const char *) { spatial_centre(k, value, false); }

void key_beam_x(smv_keys &k, const char *value, const char *)
{
    (swap_beam_center ? k.centre_mm_y : k.centre_mm_x) = atof(value);
    k.centre_in_pixels = false;
}
void key_beam_y(smv_keys &k, const char *value, const char *)
{
    (swap_beam_center ? k.centre_mm_x : k.centre_mm_y) = atof(value);
    k.centre_in_pixels = false;
}

void key_data_format(smv_keys &k, const char *value, const char *)
{
    if (!starts_with_nocase(value, "PCK")) return;
    k.packed = true;
    smv_packed = 1;
}

using smv_key_row = key_row<smv_keys>;

// In the order the keys are tried; the first row that matches takes the line.
const smv_key_row smv_key_table[] = {
    {KEY_IS, "SIZE1", key_size1},
    {KEY_IS, "SIZE2", key_size2},
    {KEY_IS, "HEADER_BYTES", nullptr},  // read with the header
    {KEY_IS, "BYTE_ORDER", key_byte_order},
    {KEY_IS, "TYPE", key_type},
    {KEY_IS, "data_type", key_type},
    {KEY_IS, "DISTANCE", key_distance},
    {KEY_IS, "NOIR1_ACTUAL_DISTANCE", key_distance},
    {KEY_IS, "NOIR1_BLUICE_DISTANCE", key_distance},
    {KEY_IS, "CRYSTAL_GONIO_VALUES", nullptr},  // the crystal's, not the detector's
    {KEY_ENDS_WITH, "_GONIO_VALUES", key_gonio_values},
    {KEY_IS, "TWOTHETA", key_two_theta},
    {KEY_IS, "TWO_THETA", key_two_theta},
    {KEY_IS, "WAVELENGTH", key_wavelength},
    {KEY_IS, "SCAN_WAVELENGTH", key_wavelength},
    {KEY_IS, "SOURCE_WAVELENGTH", key_source_wavelength},
    {KEY_IS, "PIXEL_SIZE", key_pixel_size},
    {KEY_ENDS_WITH, "_SPATIAL_DISTORTION_INFO", key_distortion_info},
    {KEY_ENDS_WITH, "RX_SPATIAL_BEAM_POSITION", key_beam_position},
    {KEY_IS, "BEAM_CENTER_X", key_beam_x},
    {KEY_IS, "BEAM_CENTER_Y", key_beam_y},
    {KEY_IS, "DIM", key_dim},
    {KEY_IS, "CCD_IMAGE_SATURATION", key_saturation},
    {KEY_IS, "SATURATED_VALUE", key_saturation},
    {KEY_IS, "OSC_START", key_osc_start},
    {KEY_IS, "OSC_RANGE", key_osc_range},
    {KEY_IS, "DATA_FORMAT", key_data_format},
    {KEY_IS, "PAD_DATA_FORMAT", key_pad_data_format},
};

// Every key line of the header into k, each also into the header text.
void parse_smv_keys(smv_keys &k)
{
    smv_header_work.assign(smv_header);
    char key[256], value[1024];
    for_each_header_line(smv_header_work, [&](const std::string &line) {
        append_header_text((line + "\n").c_str());
        parse_header_keyval(line.c_str(), key, value);
        take_header_key(smv_key_table, k, key, value, line.c_str());
        return true;
    });
}

// ---- Header values into the record and the current image ---------------------

// The centre in image pixels from the header's mm (counted from the lower-left
// corner) or pixels, and the goniostat's two-theta correction.
void place_smv_beam_center(smv_keys &k, image_record *rec)
{
    const int width = k.width, height = k.height;
    if (k.centre_in_pixels) {
        k.hv.beam_x = k.centre_px_x;
        k.hv.beam_y = k.centre_px_y;
    } else {
        k.hv.beam_x = k.centre_mm_x;
        k.hv.beam_y = k.centre_mm_y;
        k.hv.beam_in_mm = true;
    }
    const header_values_taken taken = apply_header_values(k.hv, rec);
    if (!taken.beam) {
        forget_beam_center();
    } else {
        double x_mm = beam_x_mm, y_mm = beam_y_mm;
        if (k.centre_in_pixels) {
            pixel_to_mm_sized(width, height, beam_x_px, beam_y_px, &x_mm, &y_mm);
            beam_x_mm = x_mm;
            beam_y_mm = y_mm;
        }
        double p = rec->p_x;
        if (pixel_size_fixed)
            p = pixel_size;
        else if (k.pixel_mm > 0.0 && static_cast<float>(k.pixel_mm) == rec->p_x)
            p = k.pixel_mm;
        if (beam_flip_flags & 1) y_mm = height * p - y_mm;
        if (beam_flip_flags & 2) x_mm = width * p - x_mm;
        if (p > 0.001) {
            // mm count from the lower-left corner, pixel rows from the top;
            // rint rounds halves to the even neighbour.
            beam_x_px = rint(x_mm / p - 0.5);
            beam_y_px = (height - 1) - rint(y_mm / p - 0.5);
        } else {
            beam_x_px = width * 0.5;
            beam_y_px = height * 0.5;
        }
    }

    // The viewer (not the batch modes) corrects for a goniostat's two-theta:
    // the detector swings about a horizontal cylinder axis.
    if (k.want_two_theta_correction && taken.two_theta && !standalone) {
        cylinder_axis = CYLINDER_HORIZONTAL;
        two_theta = -two_theta;
        rec->distance = static_cast<float>(rec->distance * sin(deg_to_rad(90.0 - two_theta)));
        // The centre moves by the detector's swing; without a pixel size or a
        // known centre there is nothing sensible to move.
        double p = pixel_size > 0.0 ? pixel_size : rec->p_x;
        if (p > 0.0 && beam_x_px >= 0.0) beam_x_px += (rec->distance / p) * tan(deg_to_rad(two_theta));
    }
}

// ---- The pixels ------------------------------------------------------------------

// The pixels after the header, in the header's type, order and packing, as
// 32-bit values. 1, or -1.
int read_smv_pixels(const char *name, image_record *rec, image_file *f, const smv_keys &k)
{
    element_type type = k.type;
    // Packed data are 16-bit whatever the header's type says.
    if (k.packed && type.size != 2) type = {el_u16, 2};
    size_t n = 0;
    if (reader_pixel_buffer(name, "marimage == mar2\n", rec, k.width, k.height, &n) != 1) return -1;

    const size_t bytes = n * static_cast<size_t>(type.size);
    if (k.packed) {
        if (read_ccp4_pack(reinterpret_cast<uint16_t *>(rec->data), n, f->file) != 1) return -1;
    } else {
        if (read_bytes(f, rec->data, bytes) != bytes) return -1;
        // Swaps follow the element size; single bytes have no order, and
        // decoded packed values are already in the host's order.
        if (type.size > 1) {
            if (k.big_endian) {
                fprintf(stderr, "Swapping Bytes...\n");
                if (type.size == 2)
                    swab16_buffer(rec->data, bytes);
                else
                    swab32_buffer(rec->data, bytes);
            }
            apply_swap_options(rec->data, bytes);
        }
    }

    switch (type.kind) {
    case el_u16:
        // An unscaled single frame is widened with its minimum, maximum, mean
        // and histogram in the same pass; the post-load step then skips its own.
        if (!verbose_mode && pixel_iscale == 1.0 && pixel_offset == 0 && group_count <= 1) {
            histogram_ushort(rec->data, n, &data_min, &data_max, &data_mean, image_histogram);
            stats_from_reader = 1;
            saved_hist_offset = 0.0;
            saved_hist_factor = 1.0;
        } else {
            widen_in_place<uint16_t>(rec->data, n);
        }
        break;
    case el_s16: widen_in_place<int16_t>(rec->data, n); break;
    case el_u8: widen_in_place<uint8_t>(rec->data, n); break;
    case el_s8: widen_in_place<int8_t>(rec->data, n); break;
    case el_s32: break;
    }
    return 1;
}

}  // namespace

int read_smv_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_SMV;
    smv_packed = 0;
    if (!f || !rec) return -1;
    if (read_smv_header(name, f) != 1) return -1;

    start_header_values(rec, true);
    rec->total_pixels_x = 0;
    rec->total_pixels_y = 0;
    header_overload_value = 0;
    smv_pad_data_format = 0;
    smv_keys k;
    parse_smv_keys(k);
    rec->total_pixels_x = k.width;
    rec->total_pixels_y = k.height;
    rec->phi_start = k.phi_start;
    header_overload_value = k.saturation;

    // The sizes enter the beam-centre arithmetic below: a size that makes no
    // image ends the read before any of it.
    size_t pixel_count = 0;
    if (!checked_pixel_count(k.width, k.height, &pixel_count)) {
        fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, k.width, k.height);
        return -1;
    }

    // The kept header is rewritten later: give HEADER_BYTES its field, and say
    // that the data are little-endian once they have been swapped.
    normalise_header_layout();
    if (k.big_endian) smv_set_header_value("BYTE_ORDER", "little_endian", smv_header);
    if (k.dim != 2) fprintf(stderr, "Warning: DIM=%d, assuming DIM=2\n", k.dim);

    place_smv_beam_center(k, rec);
    if (k.type.size > 4) {
        fprintf(stderr, "Can't read %d byte data with VESK_TYPE of %d bytes.\n", k.type.size, 4);
        return -1;
    }
    rec->overflow_pixels = 0;
    rec->phi_end = static_cast<float>(rec->phi_start + k.osc);
    if (read_smv_pixels(name, rec, f, k) != 1) return -1;

    // The saturation value counts only for a file whose pixels were read.
    if (header_overload_value > 0) {
        header_values saturation;
        saturation.overload = header_overload_value;
        apply_header_values(saturation, rec);
    } else {
        header_overload_value = overload_value;
    }
    return 1;
}

int write_smv_image(const char *path, FILE *stream, image_record *rec)
{
    const char *shown = name_for_messages(path);
    if (!stream) return -1;
    size_t n = 0;
    if (!rec || !rec->data || !checked_pixel_count(rec->total_pixels_x, rec->total_pixels_y, &n)) {
        fprintf(stderr, "%s: write error on %s\n", program_name, shown);
        finish_stream(stream);
        return -1;
    }

    // Without a header to keep (none read or built yet) the image gets a fresh one.
    if (smv_header[0] != '{' || !strstr(smv_header, "HEADER_BYTES")) make_smv_header();

    struct number_key {
        const char *key;
        double value;
        const char *format;
    };
    const number_key numbers[] = {{"DISTANCE", crystal_distance, "%1.3f"},
                                  {"PIXEL_SIZE", pixel_size, "%1.6f"},
                                  {"WAVELENGTH", wavelength, "%1.6f"}};
    char text[256];
    for (const number_key &k : numbers) {
        smv_get_header_value(k.key, text, sizeof text, smv_header);
        if (fabs(k.value - atof(text)) > 0.001) {
            format_bounded(text, sizeof text, k.format, k.value);
            smv_set_header_value(k.key, text, smv_header);
        }
    }

    // The kept header may come from an image of another shape (a rotated
    // SMV image): the sizes written must be those of the data.
    const int sizes[2] = {rec->total_pixels_x, rec->total_pixels_y};
    const char *const size_keys[2] = {"SIZE1", "SIZE2"};
    for (int k = 0; k < 2; ++k) {
        smv_get_header_value(size_keys[k], text, sizeof text, smv_header);
        if (atoi(text) != sizes[k]) {
            format_bounded(text, sizeof text, "%d", sizes[k]);
            smv_set_header_value(size_keys[k], text, smv_header);
        }
    }

    // In the viewer the centre written is the one in use, which the Settings
    // window shows; a batch conversion, which runs no load's centre rule,
    // takes it here from the command line or the beam-centre file.
    if (!current_image.settled) read_beam_center(&beam_x_px, &beam_y_px);
    if (beam_x_px == -1 && beam_y_px == -1) {
        beam_x_px = image_width / 2;
        beam_y_px = image_height / 2;
    }
    pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    // The header states the centre in its own convention, whatever the
    // viewer's (-mosflm, -scan_origin_mm): millimetres from the lower-left
    // corner of the written pixels, as the reader takes them.
    const double p = pixel_size;
    format_bounded(text, sizeof text, "%1.2f", (beam_x_px + 0.5) * p);
    smv_set_header_value("BEAM_CENTER_X", text, smv_header);
    format_bounded(text, sizeof text, "%1.2f", ((rec->total_pixels_y - 1) - beam_y_px + 0.5) * p);
    smv_set_header_value("BEAM_CENTER_Y", text, smv_header);

    bool ok = true;
    bool data_error = false;
    bool two_blank_message = false;
    // A header that cannot be padded is refused for its size, which no
    // system call reports: errno then holds whatever an earlier call left
    // (the beam-centre file looked for), no reason of this failure.
    bool header_unfit = false;
    auto pad = [&header_unfit] {
        header_unfit = smv_pad_header(smv_header, smv_block) != 1;
        errno = 0;  // what a failed write below sets tells the reason
        return !header_unfit;
    };
    if (smv_32bits) {
        smv_set_header_value("TYPE", "long_integer", smv_header);
        ok = pad();
        if (ok) {
            size_t hlen = strlen(smv_header);
            ok = fwrite(smv_header, 1, hlen, stream) == hlen;
            data_error = ok && fwrite(rec->data, sizeof(int32_t), n, stream) != n;
        }
    } else if (is_32bit_type(header_type(smv_header))) {
        ok = pad();
        if (ok) {
            size_t hlen = strlen(smv_header);
            ok = fwrite(smv_header, 1, hlen, stream) == hlen;
            data_error = ok && fwrite(rec->data, sizeof(int32_t), n, stream) != n;
            two_blank_message = true;
        }
    } else {
        // 16-bit output: the header must say so, whatever type it was read with.
        if (!is_unsigned_16bit_type(header_type(smv_header)))
            smv_set_header_value("TYPE", "unsigned_short", smv_header);
        ok = pad();
        std::vector<uint16_t> values;
        if (ok) {
            try {
                values.resize(n);
            } catch (...) {
                post_message("Not enough memory.");
                finish_stream(stream);
                return -1;
            }
            for (size_t i = 0; i < n; ++i) {
                int32_t v = rec->data[i];
                values[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
            }
            size_t hlen = strlen(smv_header);
            ok = fwrite(smv_header, 1, hlen, stream) == hlen;
            if (ok && smv_packed) {
                ok = write_ccp4_pack_stream(reinterpret_cast<const int16_t *>(values.data()), rec->total_pixels_x,
                                            rec->total_pixels_y, stream) == 1;
            } else if (ok) {
                data_error = fwrite(values.data(), sizeof(uint16_t), n, stream) != n;
            }
        }
    }
    const int write_errno = errno;
    if (finish_stream(stream) != 0) ok = false;
    if (header_unfit) {
        // Said in the message area too: the Save window's own line after it
        // has no system error to say.
        post_formatted("%s: write error on %s: its SMV header does not fit in %zu characters", program_name, shown,
                       size_t(SMV_HEADER_SIZE));
        errno = 0;
        return -1;
    }
    const char *why = strerror(write_errno ? write_errno : errno ? errno : EIO);
    if (data_error && two_blank_message) {
        fprintf(stderr, "%s: write error on  %s: %s\n", program_name, shown, why);
        return -1;
    }
    if (!ok || data_error) {
        fprintf(stderr, "%s: write error on %s: %s\n", program_name, shown, why);
        return -1;
    }
    return 1;
}

int write_values_text(FILE *stream, const int32_t *values, int width, int height)
{
    if (!stream || !values || width < 1 || height < 1) return -1;
    // Each row is turned into text in one buffer and written whole.
    std::string line;
    line.reserve(size_t(width) * 12 + 1);
    for (int y = 0; y < height; y++) {
        line.clear();
        const int32_t *row = values + int64_t(y) * width;
        for (int x = 0; x < width; x++) {
            char number[16];
            const std::to_chars_result r = std::to_chars(number, number + sizeof number, row[x]);
            line.append(number, r.ptr);
            line.push_back(' ');
        }
        line.push_back('\n');
        if (fwrite(line.data(), 1, line.size(), stream) != line.size()) return -1;
    }
    return fflush(stream) == 0 && !ferror(stream) ? 1 : -1;
}

int write_ascii_image(const char *path, FILE *stream, image_record *rec)
{
    if (!stream) return -1;
    size_t n = 0;
    // No image is no system error: errno would be a stale one.
    if (!rec || !rec->data || !checked_pixel_count(rec->total_pixels_x, rec->total_pixels_y, &n)) {
        fprintf(stderr, "%s: write error on %s: no image to write\n", program_name, name_for_messages(path));
        errno = 0;
        return -1;
    }
    errno = 0;
    if (write_values_text(stream, rec->data, rec->total_pixels_x, rec->total_pixels_y) != 1) {
        fprintf(stderr, "%s: write error on %s: %s\n", program_name, name_for_messages(path),
                strerror(errno ? errno : EIO));
        return -1;
    }
    return 1;
}
