// Mini-CBF images: the CBF text header, the geometry from its "#" comment
// lines, and the byte-offset compressed pixels decoded by the CBF codec
// (imagefiles/cbf_codec.h); other CBF flavours go to the CBFlib reader.
#include "imagefiles/minicbf.h"

#include "common/bytes.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/cbf.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/key_table.h"
#include "imagefiles/numpy_mrc_tiff.h"
#include "imagefiles/readers.h"

#include <cbf.h>
#include <cbf_codes.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

namespace {

char pilatus_copy[HEADER_TEXT_SIZE];

}  // namespace

void blank_cbf_separators(const char *text, char *dest, size_t dest_size)
{
    if (!dest || dest_size == 0) return;
    size_t i = 0;
    for (; text[i] && i + 1 < dest_size; i++) {
        char c = text[i];
        dest[i] = strchr("#:=,()", c) ? ' ' : c;
    }
    dest[i] = '\0';
}

namespace {

// ---- The "#" comment lines: a table of keys ----------------------------------

// The keys of whole numbers, named by the message of a number that does not fit.
constexpr char COUNT_CUTOFF_KEY[] = "Count_cutoff";
constexpr char FASTEST_KEY[] = "X-Binary-Size-Fastest-Dimension";
constexpr char SECOND_KEY[] = "X-Binary-Size-Second-Dimension";

// What the comment lines say, over the values a header without them gets.
struct pilatus_keys {
    cbf_header_values v;
    bool beam_xy = false;     // Beam_xy was there: Beam_x and Beam_y are not looked at
    pilatus_refusal refused;  // the first whole number that does not fit its field
    pilatus_keys()
    {
        v.wavelength = 1.0;
        v.distance = 100.0;
        v.pixel_x = v.pixel_y = 0.1;
    }
};

template <double cbf_header_values::*Field> void take_number(pilatus_keys &k, const char *value, const char *)
{
    double d = 0;
    if (sscanf(value, "%lf", &d) == 1) k.v.*Field = d;
}

// The whole number at the start of value (after blanks, with its sign):
// false when there is none. *out holds it, or the nearest 64-bit value with
// *beyond set when it lies past them.
bool leading_whole_number(const char *value, long long *out, bool *beyond)
{
    char *end = nullptr;
    errno = 0;
    *out = strtoll(value, &end, 10);
    *beyond = errno == ERANGE;
    return end != value;
}

// Remembers the first number refused, with the key and the number's sign
// and digits (at most 40 characters of them).
void refuse(pilatus_keys &k, const char *key, const char *value)
{
    if (k.refused.key) return;
    k.refused.key = key;
    while (isspace(static_cast<unsigned char>(*value))) value++;
    size_t n = *value == '+' || *value == '-' ? 1 : 0;
    while (isdigit(static_cast<unsigned char>(value[n])) && n < 40) n++;
    k.refused.number.assign(value, n);
}

// A whole number that must fit an int: one past it is refused, never taken
// modulo 2^32 (a width of 2^32 + 256 is no width of 256).
template <int cbf_header_values::*Field, const char *Key>
void take_count(pilatus_keys &k, const char *value, const char *)
{
    long long n = 0;
    bool beyond = false;
    if (!leading_whole_number(value, &n, &beyond)) return;
    if (beyond || n < INT_MIN || n > INT_MAX) {
        refuse(k, Key, value);
        return;
    }
    k.v.*Field = int(n);
}

// Metres, kept in millimetres.
void take_distance(pilatus_keys &k, const char *value, const char *)
{
    double d = 0;
    if (sscanf(value, "%lf", &d) == 1) k.v.distance = d * 1000.0;
}

// "Pixel_size 172e-6 m x 172e-6 m": metres, kept in millimetres.
void take_pixel_size(pilatus_keys &k, const char *value, const char *)
{
    double x = 0, y = 0;
    if (sscanf(value, "%lf%*s%*s%lf", &x, &y) == 2) {
        k.v.pixel_x = x * 1000;
        k.v.pixel_y = y * 1000;
    }
}

// Count_cutoff, held below the 20-bit counter's top (any larger number,
// however large); one below the int range is refused.
void take_count_cutoff(pilatus_keys &k, const char *value, const char *)
{
    long long c = 0;
    bool beyond = false;
    if (!leading_whole_number(value, &c, &beyond)) return;
    if (c > 1048575) {
        k.v.overload = 1048500;
    } else if (beyond || c < INT_MIN) {
        refuse(k, COUNT_CUTOFF_KEY, value);
    } else {
        k.v.overload = int(c);
    }
}

// Beam_xy gives both coordinates; without it, Beam_x and Beam_y each their own.
void take_beam_xy(pilatus_keys &k, const char *value, const char *)
{
    k.beam_xy = true;
    double x = 0, y = 0;
    if (sscanf(value, "%lf%lf", &x, &y) == 2) {
        k.v.beam_x = x;
        k.v.beam_y = y;
    }
}

template <double cbf_header_values::*Field>
void take_beam_coordinate(pilatus_keys &k, const char *value, const char *line)
{
    if (!k.beam_xy) take_number<Field>(k, value, line);
}

void take_pilatus_12m(pilatus_keys &, const char *, const char *)
{
    pilatus12m = 1;
    fprintf(stderr, "Detector is PILATUS 12M\n");
}

// Searched in a copy whose separators are blanks: each key's first place,
// any case.
const key_row<pilatus_keys> pilatus_key_table[] = {
    {KEY_FOUND, "Wavelength", take_number<&cbf_header_values::wavelength>},
    {KEY_FOUND, "Detector_distance", take_distance},
    {KEY_FOUND, "Start_angle", take_number<&cbf_header_values::phi_start>},
    {KEY_FOUND, "Angle_increment", take_number<&cbf_header_values::phi_step>},
    {KEY_FOUND, "Detector_2theta", take_number<&cbf_header_values::two_theta>},
    {KEY_FOUND, "Pixel_size", take_pixel_size},
    {KEY_FOUND, COUNT_CUTOFF_KEY, take_count_cutoff},
    {KEY_FOUND, "Beam_xy", take_beam_xy},
    {KEY_FOUND, "Beam_x", take_beam_coordinate<&cbf_header_values::beam_x>},
    {KEY_FOUND, "Beam_y", take_beam_coordinate<&cbf_header_values::beam_y>},
    // The MIME dimensions of the binary section, 0 when absent.
    {KEY_FOUND, FASTEST_KEY, take_count<&cbf_header_values::width, FASTEST_KEY>},
    {KEY_FOUND, SECOND_KEY, take_count<&cbf_header_values::height, SECOND_KEY>},
    // "# Detector: PILATUS 12M" once its colon is a blank.
    {KEY_FOUND, "Detector  PILATUS 12M", take_pilatus_12m},
};

}  // namespace

int parse_pilatus_header(const char *text, cbf_header_values *v, pilatus_refusal *refused)
{
    blank_cbf_separators(text, pilatus_copy, sizeof pilatus_copy);
    pilatus_keys k;
    take_found_keys(pilatus_key_table, k, pilatus_copy);
    k.v.phi_end = k.v.phi_start + k.v.phi_step;
    *v = k.v;
    if (refused) *refused = k.refused;
    return k.refused.key ? -1 : 1;
}

int read_minicbf_header(const char *name, image_record *rec, const char *text)
{
    cbf_header_values v;
    pilatus_refusal refused;
    if (parse_pilatus_header(text, &v, &refused) != 1) {
        fprintf(stderr, "%s: %s: the header's %s %s does not fit its field.\n", program_name, name, refused.key,
                refused.number.c_str());
        return -1;
    }
    if (debug_mode) fprintf(stderr, "cbfwrap: ierr[0] = %d\n", 0);
    if (apply_cbf_header_values(name, rec, v) != 1) return -1;
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// Reads from the stream until the 4-byte binary marker has gone by, at most
// `limit` bytes. True when found.
bool skip_to_marker(FILE *fp, size_t limit, size_t matched = 0)
{
    for (size_t i = 0; i < limit; i++) {
        int c = getc(fp);
        if (c == EOF) return false;
        if (c == CBF_BINARY_MARKER[matched]) {
            if (++matched == 4) return true;
        } else {
            matched = c == CBF_BINARY_MARKER[0] ? 1 : 0;
        }
    }
    return false;
}

}  // namespace

namespace {

void default_geometry(image_record *rec)
{
    if (rec->distance == 0) rec->distance = 100;
    if (rec->lambda == 0) rec->lambda = 1.5418f;
    if (rec->p_x == 0) rec->p_x = 0.0707f;
}

// The X-Binary-Size of the header (0 when absent), refused when larger than
// n byte-offset values can take. 1, or -1.
int compressed_size(const char *name, size_t n, int width, int height, long long *size)
{
    *size = 0;
    if (const char *p = strcasestr(header_text, "X-Binary-Size:")) {
        *size = atoll(p + strlen("X-Binary-Size:"));
    } else {
        fprintf(stderr, "Warning: Can't find X-Binary-Size:\n");
    }
    // A byte-offset value takes at most 15 bytes.
    if (*size > 0 && size_t(*size) > 15 * n + 65536) {
        fprintf(stderr, "%s: %s: X-Binary-Size %lld is too large for %d x %d pixels.\n", program_name, name, *size,
                width, height);
        return -1;
    }
    return 1;
}

// The buffer of a compressed stream of known size, kept from one read to the
// next and grown (with some room), never shrunk: a fresh one costs a page
// fault for every page at every frame of a series. A read takes it (it is
// then the read's alone) and gives it back when it ends well; a failed read
// frees it.
byte_buffer kept_stream;

// Moves the stream past the binary marker; bytes of data the head already
// holds go into buf (at most capacity). True when the data were found.
bool find_binary_data(image_file *f, const cbf_header_scan &scan, unsigned char *buf, size_t capacity,
                      size_t *have)
{
    *have = 0;
    if (scan.end == CBF_HEADER_AT_DATA) return true;
    if (scan.end == CBF_HEADER_AT_BLANK) return f->file && skip_to_marker(f->file, 4096);
    if (scan.end != CBF_HEADER_IN_HEAD) return false;
    const size_t head_len = f->head_len < IMAGE_HEAD_SIZE ? f->head_len : IMAGE_HEAD_SIZE;
    const unsigned char *from = f->head + scan.head_end;
    size_t rest = scan.head_end < head_len ? head_len - scan.head_end : 0;
    const void *m = rest >= 4 ? memmem(from, rest, CBF_BINARY_MARKER, 4) : nullptr;
    if (m) {
        size_t start = size_t(static_cast<const unsigned char *>(m) - f->head) + 4;
        *have = head_len - start;
        if (*have > capacity) *have = capacity;  // small image: the head also holds what follows
        memcpy(buf, f->head + start, *have);
        return true;
    }
    if (!f->file) return false;
    // The head may end inside the marker.
    size_t part = rest < 4 && memcmp(from, CBF_BINARY_MARKER, rest) == 0 ? rest : 0;
    return skip_to_marker(f->file, 4096, part);
}

// The compressed bytes after those already in buf: exactly size of them when
// the header gives it, else all the stream holds up to max_compressed. 1, or -1.
int read_compressed(image_file *f, long long size, size_t max_compressed, byte_buffer *buf, size_t *have)
{
    if (size > 0) {
        size_t want = size_t(size) - *have;
        size_t got = want && f->file ? fread(buf->data() + *have, 1, want, f->file) : 0;
        if (got < want) {
            fprintf(stderr, "read error\n");
            return -1;
        }
        *have = size_t(size);
        return 1;
    }
    while (f->file) {
        const size_t capacity = buf->capacity();
        if (*have == capacity) {
            if (capacity >= max_compressed) break;
            if (!buf->grow_keeping(capacity * 2 < max_compressed ? capacity * 2 : max_compressed)) {
                fprintf(stderr, "memory allocation error\n");
                return -1;
            }
        }
        size_t got = fread(buf->data() + *have, 1, buf->capacity() - *have, f->file);
        if (got == 0) break;
        *have += got;
    }
    return 1;
}

// With -verbose or -debug, the data's MD5 digest against the header's Content-MD5.
void check_content_md5(const unsigned char *data, size_t used)
{
    if (!verbose_mode && !debug_mode) return;
    const char *p = strcasestr(header_text, "Content-MD5:");
    if (!p) return;
    char expected[80] = "";
    if (sscanf(p + strlen("Content-MD5:"), "%79s", expected) != 1) return;
    char computed[32] = "";
    compute_content_md5(data, used, computed);
    if (strcmp(computed, expected) != 0) {
        char text[256];
        format_bounded(text, sizeof text, "WARNING: MD5sum error: %s != %s\n", computed, expected);
        post_message(text);
    }
}

// The byte-offset pixels after the header into the record's n values. The
// stream is closed on every way out. 1, or -1.
int read_minicbf_pixels(const char *name, image_record *rec, image_file *f, const cbf_header_scan &scan, size_t n)
{
    const int width = rec->total_pixels_x, height = rec->total_pixels_y;
    const size_t max_compressed = 15 * n + 65536;
    long long size = 0;
    if (compressed_size(name, n, width, height, &size) != 1) return -1;

    // Every value takes at least one byte: a plain file must hold them all.
    const int64_t file_size = plain_file_size(f);
    if (file_size >= 0 && (int64_t(n) > file_size || size > file_size)) {
        fprintf(stderr, "read error\n");
        return -1;
    }
    // Pixels read ahead are handed over before the record's buffer is grown:
    // the read then needs no buffer besides theirs.
    if (check_record_pixels(rec, width, height, "cbf: marimage == mar2\n") != 1) return -1;
    if (f->kind == 1 && f->file && take_prefetched_minicbf(name, fileno(f->file), width, height, size, rec)) {
        // The pixels were read ahead while the frame before was shown.
        close_image_file(name, f);
        swap_cbf_pixels(rec->data, n);
        return 1;
    }
    if (prepare_record_pixels(rec, width, height, n, nullptr) != 1) return -1;
    const size_t capacity = size > 0 ? size_t(size) : std::min(2 * n, size_t(1) << 24);
    // A stream of known size goes into the buffer kept from the reads before,
    // grown with room to spare: the next frame's is often a little larger.
    byte_buffer buf;
    if (size > 0) buf = std::move(kept_stream);
    if (buf.capacity() < capacity && !buf.reserve(size > 0 ? capacity + capacity / 8 : capacity)) {
        fprintf(stderr, "memory allocation error\n");
        return -1;
    }

    size_t have = 0;
    if (!find_binary_data(f, scan, buf.data(), capacity, &have)) {
        fprintf(stderr, "%s: %s: the binary data of the CBF file were not found.\n", program_name, name);
        return -1;
    }
    if (read_compressed(f, size, max_compressed, &buf, &have) != 1) return -1;
    close_image_file(name, f);

    size_t decoded = 0, used = have;
    if (size > 0) {
        decoded = uncompress_byte_offset(buf.data(), have, rec->data, n);
    } else {
        used = uncompress_byte_offset_count(buf.data(), have, n, rec->data, &decoded);
    }
    if (decoded != n) {
        // Pixels without data would keep the previous image's values.
        fprintf(stderr, "Warning: Image size %d x %d = %d, uncompress_byte_offset returned: %d\n", width, height,
                int(n), int(decoded));
        return -1;
    }
    check_content_md5(buf.data(), used);
    swap_cbf_pixels(rec->data, n);
    if (size > 0) kept_stream = std::move(buf);
    return 1;
}

}  // namespace

int read_minicbf_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_MINICBF;
    minicbf_read_by_cbflib = 0;
    char line[CBF_LINE_SIZE];
    cbf_header_scan scan;
    scan_cbf_header(f, header_text, line, &scan);

    // Other flavours than 32-bit byte-offset go to CBFlib, which reads the
    // file again by name.
    if (!announces_byte_offset_int32(header_text)) {
        close_image_file(name, f);
        minicbf_read_by_cbflib = 1;
        if (read_cbf_image(name, rec, header_text) != 1) return -1;
        default_geometry(rec);
        return 1;
    }

    int result = -1;
    size_t n = 0;
    if (read_minicbf_header(name, rec, header_text) == 0) {
        default_geometry(rec);
        if (checked_pixel_count(rec->total_pixels_x, rec->total_pixels_y, &n))
            result = read_minicbf_pixels(name, rec, f, scan, n);
        else
            fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, rec->total_pixels_x,
                    rec->total_pixels_y);
    }
    close_image_file(name, f);
    return result;
}
