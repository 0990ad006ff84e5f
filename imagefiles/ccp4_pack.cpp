// CCP4 packed-image codec.
//
// The stream holds, per pixel, the difference from a prediction: pixel 0 as
// is, the rest of the first row and the first pixel of the second row from
// their left neighbour, every later pixel from the rounded mean of its left,
// upper-right, upper and upper-left neighbours. Differences come in chunks of
// 1..128 fields that share one bit width, least significant bit first.
#include "imagefiles/ccp4_pack.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <algorithm>
#include <type_traits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads little-endian words");

namespace {

// Field widths of the chunk headers, indexed by the header's width bits.
const unsigned v1_widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
const unsigned v2_widths[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32};

// The writer's version-1 code of a field width (0 for widths it never writes).
unsigned width_code(unsigned width)
{
    switch (width) {
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 16: return 6;
    case 32: return 7;
    default: return 0;
    }
}

// Masks of the n lowest bits, n = 0..32.
const uint32_t bit_masks[33] = {
    0x0u,       0x1u,       0x3u,        0x7u,        0xfu,        0x1fu,      0x3fu,     0x7fu,      0xffu,
    0x1ffu,     0x3ffu,     0x7ffu,      0xfffu,      0x1fffu,     0x3fffu,    0x7fffu,   0xffffu,    0x1ffffu,
    0x3ffffu,   0x7ffffu,   0xfffffu,    0x1fffffu,   0x3fffffu,   0x7fffffu,  0xffffffu, 0x1ffffffu, 0x3ffffffu,
    0x7ffffffu, 0xfffffffu, 0x1fffffffu, 0x3fffffffu, 0x7fffffffu, 0xffffffffu};

constexpr size_t batch_size = 16384;

// ---------------------------------------------------------------- decoding

// Rebuilds one pixel from its difference. T is int16_t for the stream readers
// (16-bit storage, arithmetic modulo 2^16) or int32_t for the in-memory forms.
template <typename T> inline T rebuild_pixel(const T *out, size_t i, size_t x, int32_t d)
{
    // Four 16-bit values sum safely in 32 bits; 32-bit values need 64.
    using sum_t = typename std::conditional<sizeof(T) == 2, int32_t, int64_t>::type;
    using bits_t = typename std::make_unsigned<T>::type;
    if (i > x) {
        sum_t sum = sum_t(out[i - 1]) + out[i - x + 1] + out[i - x] + out[i - x - 1] + 2;
        // C++ division truncates toward zero, as the format wants.
        return static_cast<T>(static_cast<bits_t>(int64_t(sum / 4) + d));
    }
    int64_t v = (i ? int64_t(out[i - 1]) : 0) + d;
    return static_cast<T>(static_cast<bits_t>(v));
}

// The decoder proper. The input is read through a 64-bit bit buffer that is
// refilled a word at a time; bytes past the end of the input read as 0xFF, as
// the format wants for a stream that ends early, and are counted. Returns 1
// when the stream held the image, 0 when it ended early, -1 when the size is
// invalid or exceeds the capacity.
template <typename T, unsigned header_bits>
int unpack_stream(const unsigned char *in, size_t nbytes, int x, int y, T *out, size_t capacity, size_t *used,
                  const unsigned *widths)
{
    size_t n = 0;
    if (used) *used = 0;
    if (!out || !checked_pixel_count(x, y, &n) || n > capacity) return -1;
    if (!in) nbytes = 0;
    const size_t row = static_cast<size_t>(x);
    // A one-pixel row predicts from the pixel itself (its upper-right neighbour
    // index is its own); give that not-yet-decoded value a defined 0.
    if (row == 1) std::fill(out, out + n, T(0));

    const unsigned char *p = in;
    const unsigned char *end = in + nbytes;
    uint64_t acc = 0;
    unsigned held = 0;
    size_t missing = 0;
    auto refill = [&]() {
        if (static_cast<size_t>(end - p) >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
            acc |= word << held;
            p += (63 - held) >> 3;
            held |= 56;
        } else {
            while (held <= 56) {
                uint64_t byte;
                if (p < end) {
                    byte = *p++;
                } else {
                    byte = 0xff;
                    ++missing;
                }
                acc |= byte << held;
                held += 8;
            }
        }
    };

    size_t i = 0;
    while (i < n) {
        if (held < header_bits) refill();
        unsigned header = static_cast<unsigned>(acc) & ((1u << header_bits) - 1);
        acc >>= header_bits;
        held -= header_bits;
        size_t count = size_t(1) << (header & 7);
        unsigned width = widths[header >> 3];
        size_t stop = std::min(n, i + count);
        if (width == 0) {
            for (; i < stop; ++i) out[i] = rebuild_pixel(out, i, row, 0);
        } else {
            const unsigned shift = 64 - width;
            for (; i < stop; ++i) {
                if (held < width) refill();
                int32_t d = static_cast<int32_t>(static_cast<int64_t>(acc << shift) >> shift);
                acc >>= width;
                held -= width;
                out[i] = rebuild_pixel(out, i, row, d);
            }
        }
    }
    // Whole bytes still held in the bit buffer were fetched but not consumed.
    size_t unread = held / 8;
    size_t fetched = static_cast<size_t>(p - in);
    size_t short_by = missing > unread ? missing - unread : 0;
    if (used) {
        size_t back = unread > missing ? unread - missing : 0;
        *used = fetched - std::min(back, fetched);
    }
    return short_by ? 0 : 1;
}

// ---------------------------------------------------------------- encoding

// The writer's output buffer: complete bytes go out in blocks of about 505.
struct pack_writer {
    unsigned char buffer[1024];
    size_t pos = 0;    // index of the current byte
    unsigned bit = 0;  // bits of the current byte already used
    bool open = false;
    FILE *out = nullptr;
    bool failed = false;
};
pack_writer writer;

void ccp4_put_bits(const int32_t *values, int count, unsigned width)
{
    for (int k = 0; k < count; ++k) {
        uint32_t v = static_cast<uint32_t>(values[k]) & bit_masks[width];
        unsigned remaining = width;
        while (remaining > 0) {
            unsigned take = std::min(8 - writer.bit, remaining);
            unsigned char part = static_cast<unsigned char>((v & bit_masks[take]) << writer.bit);
            if (writer.bit == 0)
                writer.buffer[writer.pos] = part;
            else
                writer.buffer[writer.pos] |= part;
            v >>= take;
            remaining -= take;
            writer.bit += take;
            if (writer.bit == 8) {
                writer.bit = 0;
                ++writer.pos;
            }
        }
    }
}

void write_out(const unsigned char *bytes, size_t n)
{
    if (n && fwrite(bytes, 1, n, writer.out) != n) writer.failed = true;
}

// Writes one chunk; called with count 0 it flushes the stream: the complete
// bytes and one byte more (the partial byte, or 0 on a byte boundary).
void ccp4_pack_chunk(const int32_t *values, int count, unsigned width)
{
    if (!writer.open) {
        writer.open = true;
        writer.pos = 0;
        writer.bit = 0;
    }
    if (count == 0) {
        unsigned char last = writer.bit ? writer.buffer[writer.pos] : 0;
        write_out(writer.buffer, writer.pos);
        write_out(&last, 1);
        writer.open = false;
        return;
    }
    if (writer.pos > 504) {
        write_out(writer.buffer, writer.pos);
        writer.buffer[0] = writer.buffer[writer.pos];
        writer.pos = 0;
    }
    int32_t header[2];
    int log2_count = 0;
    while ((1 << log2_count) < count) ++log2_count;
    header[0] = log2_count;
    header[1] = static_cast<int32_t>(width_code(width));
    ccp4_put_bits(header, 2, 3);
    ccp4_put_bits(values, count, width);
}

// ---------------------------------------------------------------- streams

// Where a packed image is read from: an image_file (its head first) or a stdio stream.
struct pack_source {
    FILE *fp = nullptr;
    image_file *f = nullptr;
};

int source_getc(pack_source &s)
{
    if (s.f) {
        unsigned char c;
        return image_file_read(s.f, &c, 1) == 1 ? c : EOF;
    }
    return getc(s.fp);
}

size_t source_read(pack_source &s, unsigned char *buffer, size_t n)
{
    return s.f ? image_file_read(s.f, buffer, n) : fread(buffer, 1, n, s.fp);
}

constexpr size_t id_line_size = 1024;
// The identifier follows the header, and no header the readers take is longer:
// a stream that has not shown it by then (a name linked to an endless device,
// a decompressor fed a bomb) holds no packed image.
constexpr size_t id_search_limit = HEADER_TEXT_SIZE;

// Reads lines until one yields a non-zero X and Y in either identifier format.
// 1 with x, y, version and the line (without its newline); 0 at the end of the
// stream or after id_search_limit bytes, the line buffer then holding the last
// unfinished line.
int find_identifier(pack_source &s, int *x, int *y, int *version, char *line)
{
    size_t len = 0;
    for (size_t searched = 0;; searched++) {
        int c = searched < id_search_limit ? source_getc(s) : EOF;
        if (c == EOF) {
            line[len] = '\0';
            return 0;
        }
        line[len++] = static_cast<char>(c);
        if (c != '\n' && len < id_line_size - 1) continue;
        line[len] = '\0';
        if (parse_ccp4_identifier(line, x, y, version)) {
            if (len && line[len - 1] == '\n') line[len - 1] = '\0';
            return 1;
        }
        len = 0;
    }
}

// Decodes the stream that follows an identifier into out[capacity] as 16-bit values.
int decode_from_source(pack_source &s, int x, int y, int version, uint16_t *out, size_t capacity)
{
    size_t n = 0;
    if (!checked_pixel_count(x, y, &n)) {
        fprintf(stderr, "error: packed image size %d x %d is not valid.\n", x, y);
        return -1;
    }
    if (n > capacity) {
        fprintf(stderr, "error: packed image of %d x %d pixels does not fit the %zu expected.\n", x, y, capacity);
        return -1;
    }
    // Worst case is one 32-bit field per 7-bit chunk header: at most 39 bits a pixel.
    const size_t limit = (n * 39 + 7) / 8 + 8;
    std::vector<unsigned char> data;
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have >= limit) break;
            data.resize(std::min(limit, std::max<size_t>(data.size() * 2, 1 << 20)));
        }
        size_t want = data.size() - have;
        size_t got = source_read(s, data.data() + have, want);
        have += got;
        if (got < want) break;
    }
    size_t used = 0;
    int r = version == 2 ? ccp4_unpack_v2(data.data(), have, x, y, out, capacity, &used)
                         : ccp4_unpack_v1(data.data(), have, x, y, out, capacity, &used);
    if (r < 0) return -1;
    std::fill(out + n, out + capacity, uint16_t(0));
    // Leave a seekable stream just after the packed data.
    if (s.fp && used < have) fseek(s.fp, -static_cast<long>(have - used), SEEK_CUR);
    return 1;
}

void report_no_identifier() { fprintf(stderr, "error: Could not find PACKIDENTIFIER.\n"); }

}  // namespace

// ---------------------------------------------------------------- public

int parse_ccp4_identifier(const char *line, int *x, int *y, int *version)
{
    // %d rather than the written %04d, so that images of 10000 pixels and
    // more per side, which the writer writes with five digits, read back.
    int a = 0, b = 0, v = 0;
    if (sscanf(line, "\nCCP4 packed image, X: %d, Y: %d\n", &a, &b) == 2)
        v = 1;
    else if (a = 0, b = 0, sscanf(line, "\nCCP4 packed image V2, X: %d, Y: %d\n", &a, &b) == 2)
        v = 2;
    if (!v || a == 0 || b == 0) return 0;
    *x = a;
    *y = b;
    *version = v;
    return 1;
}

int32_t *ccp4_differences(const int16_t *values, int x, int y, int32_t *out, size_t start)
{
    size_t n = static_cast<size_t>(x) * static_cast<size_t>(y);
    size_t row = static_cast<size_t>(x);
    size_t stop = std::min(n, start + batch_size);
    int32_t *q = out;
    for (size_t i = start; i < stop; ++i, ++q) {
        int32_t v = values[i];
        if (i > row) {
            int32_t pred =
                (int32_t(values[i - 1]) + values[i - row + 1] + values[i - row] + values[i - row - 1] + 2) / 4;
            *q = v - pred;
        } else if (i > 0) {
            *q = v - values[i - 1];
        } else {
            *q = v;
        }
    }
    return q - 1;
}

int ccp4_chunk_bits(const int32_t *values, int count)
{
    int64_t m = 0;
    for (int k = 0; k < count; ++k) m = std::max(m, std::abs(int64_t(values[k])));
    if (m == 0) return 0;
    int w = m < 8 ? 4 : m < 16 ? 5 : m < 32 ? 6 : m < 64 ? 7 : m < 128 ? 8 : m < 32768 ? 16 : 32;
    return count * w;
}

int write_ccp4_pack_stream(const int16_t *values, int x, int y, FILE *out)
{
    size_t n = 0;
    if (!values || !out || !checked_pixel_count(x, y, &n)) {
        fprintf(stderr, "error: cannot pack an image of %d x %d pixels.\n", x, y);
        return -1;
    }
    fprintf(out, CCP4_PACK_ID_V1, x, y);
    writer.out = out;
    writer.failed = false;
    writer.open = false;
    std::vector<int32_t> work(batch_size);
    for (size_t start = 0; start < n; start += batch_size) {
        size_t last = static_cast<size_t>(ccp4_differences(values, x, y, work.data(), start) - work.data());
        size_t o = 0;
        while (o <= last) {
            int count = 1;
            int bits = ccp4_chunk_bits(work.data() + o, 1);
            for (;;) {
                if (o + 2 * static_cast<size_t>(count) >= last) break;
                int next = ccp4_chunk_bits(work.data() + o + count, count);
                int merged = 2 * std::max(bits, next);
                if (merged > bits + next + 5) break;
                if (count == 64) {
                    count = 128;
                    bits = merged;
                    break;
                }
                bits = merged;
                count *= 2;
            }
            ccp4_pack_chunk(work.data() + o, count, static_cast<unsigned>(bits / count));
            o += static_cast<size_t>(count);
        }
    }
    ccp4_pack_chunk(nullptr, 0, 0);
    writer.out = nullptr;
    if (writer.failed || ferror(out)) {
        fprintf(stderr, "error: writing the packed image failed: %s\n", strerror(errno));
        return -1;
    }
    return 1;
}

int write_ccp4_pack(const int16_t *values, int x, int y, const char *path)
{
    FILE *out = path ? fopen(path, "ab") : nullptr;
    if (!out) {
        fprintf(stderr, "The file %s cannot be created!\n   ...giving up...\n", path ? path : "");
        return -1;
    }
    int r = write_ccp4_pack_stream(values, x, y, out);
    if (fclose(out) != 0 && r == 1) {
        fprintf(stderr, "error: writing the packed image to %s failed: %s\n", path, strerror(errno));
        r = -1;
    }
    return r;
}

int ccp4_unpack_v1(const unsigned char *bytes, size_t nbytes, int x, int y, uint16_t *destination, size_t capacity,
                   size_t *used)
{
    return unpack_stream<int16_t, 6>(bytes, nbytes, x, y, reinterpret_cast<int16_t *>(destination), capacity, used,
                                     v1_widths);
}

int ccp4_unpack_v2(const unsigned char *bytes, size_t nbytes, int x, int y, uint16_t *destination, size_t capacity,
                   size_t *used)
{
    return unpack_stream<int16_t, 7>(bytes, nbytes, x, y, reinterpret_cast<int16_t *>(destination), capacity, used,
                                     v2_widths);
}

int unpack_ccp4_buffer(const unsigned char *bytes, size_t nbytes, int x, int y, int32_t *destination,
                       size_t capacity)
{
    return unpack_stream<int32_t, 6>(bytes, nbytes, x, y, destination, capacity, nullptr, v1_widths);
}

int unpack_ccp4_buffer_v2(const unsigned char *bytes, size_t nbytes, int x, int y, int32_t *destination,
                          size_t capacity)
{
    return unpack_stream<int32_t, 7>(bytes, nbytes, x, y, destination, capacity, nullptr, v2_widths);
}

int read_ccp4_pack(uint16_t *destination, size_t capacity, FILE *stream)
{
    pack_source s;
    s.fp = stream;
    char line[id_line_size];
    int x = 0, y = 0, version = 0;
    if (!stream || !find_identifier(s, &x, &y, &version, line)) {
        report_no_identifier();
        return -1;
    }
    return decode_from_source(s, x, y, version, destination, capacity);
}

int read_pck_image(uint16_t *destination, size_t capacity, image_file *f, int *x, int *y, int allocate, char *text,
                   size_t text_size)
{
    pack_source s;
    s.f = f;
    char line[id_line_size];
    int px = 0, py = 0, version = 0;
    int found = f ? find_identifier(s, &px, &py, &version, line) : 0;
    if (!found) line[0] = '\0';
    if (text && text_size) copy_bounded(text, text_size, line);
    if (x) *x = found ? px : 0;
    if (y) *y = found ? py : 0;
    if (!found) {
        report_no_identifier();
        return -1;
    }
    if (allocate) {
        size_t n = 0;
        if (!checked_pixel_count(px, py, &n)) {
            fprintf(stderr, "error: packed image size %d x %d is not valid.\n", px, py);
            return -1;
        }
        if (alloc_idata(n) != 1) return -1;
        // The 32-bit buffer holds the 16-bit values in its first half; the caller widens them.
        destination = reinterpret_cast<uint16_t *>(marimage.data);
        capacity = n;
    }
    return decode_from_source(s, px, py, version, destination, capacity);
}

int read_pck_image(const char *name, image_record *rec, image_file *f)
{
    if (!rec || !f) return -1;
    pack_source s;
    s.f = f;
    char line[id_line_size];
    int x = 0, y = 0, version = 0;
    if (!find_identifier(s, &x, &y, &version, line)) {
        report_no_identifier();
        return -1;
    }
    size_t n = 0;
    if (!checked_pixel_count(x, y, &n)) {
        fprintf(stderr, "%s: packed image size %d x %d in %s is not valid.\n", program_name, x, y, name);
        return -1;
    }
    if (prepare_record_pixels(rec, x, y, n, nullptr) != 1) return -1;
    uint16_t *values = reinterpret_cast<uint16_t *>(rec->data);
    if (decode_from_source(s, x, y, version, values, n) != 1) return -1;
    // Widen from the last value to the first, so no value is overwritten unread.
    if (file_type == FT_BINARY_SIGNED_SHORT)
        widen_in_place<int16_t>(rec->data, n);
    else
        widen_in_place<uint16_t>(rec->data, n);
    rec->total_pixels_x = x;
    rec->total_pixels_y = y;
    append_header_text(line);
    append_header_text("\n");
    return 1;
}
