// numpy, MRC and TIFF images. Each reader converts its values to signed 32-bit
// pixels itself and applies -iscale/-offset on the way, so the dispatcher's
// common transform skips these formats.
#include "imagefiles/numpy_mrc_tiff.h"

#include "common/bytes.h"
#include "common/file_types.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using malloc_bytes = std::unique_ptr<unsigned char[], free_deleter>;

// Raw file data goes into these buffers, and free_deleter releases them on whichever return the
// caller takes.
malloc_bytes try_alloc(size_t bytes)
{
    // A request for 0 bytes becomes 1, because malloc(0) may return null and callers take null to
    // mean that memory ran out.
    return malloc_bytes(static_cast<unsigned char *>(malloc(bytes ? bytes : 1)));
}

// Reports and closes in one step, so f is finished with afterwards: callers return -1 straight
// away and do not close it again.
void post_read_error(const char *name, image_file *f)
{
    post_formatted("Read error on %s.", name);
    close_image_file(name, f);
}

// Skips `bytes` of the stream past what has been read so far.
bool skip_stream(image_file *f, int64_t bytes)
{
    // Nothing to skip counts as success, which is the usual case for an MRC file with no extended
    // header and the first slab chosen.
    if (bytes <= 0) return true;
    // The seek moves the FILE position, so it is right only once head_pos has reached head_len;
    // before that, the skip must go through image_file_read. Seeking beyond the end of a file
    // succeeds, so a short file shows up at the next read and not here.
    if (f->kind == 1 && f->head_pos >= f->head_len && f->file) return fseeko(f->file, bytes, SEEK_CUR) == 0;
    // Without a seek the bytes are read and thrown away in pieces of up to 65536, so skipping
    // 150000 bytes takes two full pieces and one of 18928. A short read fails the skip.
    std::vector<unsigned char> scratch(1 << 16);
    while (bytes > 0) {
        size_t chunk = bytes < int64_t(scratch.size()) ? size_t(bytes) : scratch.size();
        if (image_file_read(f, scratch.data(), chunk) != chunk) return false;
        bytes -= int64_t(chunk);
    }
    return true;
}

// Byte exchanges by element size: a big-endian (or -swap'ed) element is reversed
// as a whole, never in pieces that belong to its neighbours.
void exchange_bytes(unsigned char *data, size_t bytes, size_t elsize, bool s16, bool s32, bool s64)
{
    // The stages build on one another. With both the 16-bit and 32-bit flags set, the bytes 1 2 3
    // 4 become 2 1 4 3 and then 4 3 2 1. The size tests keep a stage from reaching into a
    // neighbour: 2-byte elements take the first stage only, and single bytes take none.
    if (elsize >= 2 && s16) swab16_buffer(data, bytes);
    if (elsize >= 4 && s32) swap_halfwords32_buffer(data, bytes);
    if (elsize >= 8 && s64) swap_words64_buffer(data, bytes);
}

}  // namespace

int64_t plain_file_size(const image_file *f)
{
    // The result is -1 whenever the length cannot be known beforehand, as for a pipe. Callers test
    // for file_size >= 0 and otherwise rely on the read itself to find that data are missing.
    struct stat st;
    if (f->kind != 1 || !f->file || fstat(fileno(f->file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// ---------------------------------------------------------------------------
// numpy

namespace {

// Position just after `key` (quoted or not) in the dictionary text, or npos.
size_t find_key(const std::string &text, const char *key)
{
    // Matches the first occurrence of the bare letters, so the quoting style does not matter and
    // the keys may stand in whatever order.
    size_t p = text.find(key);
    return p == std::string::npos ? p : p + strlen(key);
}

// Skips the closing quote of a key, blanks and the colon.
size_t skip_to_value(const std::string &text, size_t p)
{
    while (p < text.size() && (text[p] == '\'' || text[p] == '"' || text[p] == ' ' || text[p] == ':')) p++;
    // The opening quote of a string value is skipped as well: in 'descr': '<f4' the position moves
    // from just after descr to the '<'. The result is at most text.size(), which callers test
    // before they read a character.
    return p;
}

// What the dictionary says about the pixels. kind holds the type letter, lowercase once
// recognised, and the size digit, without a terminating zero; elsize is in bytes; shape keeps the
// order of the file. Only order '>' leads to a byte exchange by default.
struct numpy_layout {
    char order = '<';
    char kind[2] = {0, 0};
    bool known_type = false;
    size_t elsize = 0;
    bool fortran = false;
    std::vector<int64_t> shape;
};

// 1 parsed; 0 a message was printed.
int parse_numpy_dictionary(const std::string &text, numpy_layout *lay)
{
    // All three keys are located before a value is parsed, so a dictionary lacking one is refused
    // with the layout still at its defaults.
    size_t d = find_key(text, "descr");
    size_t fo = find_key(text, "fortran_order");
    if (d == std::string::npos || fo == std::string::npos) {
        fprintf(stderr, "Warning: Can't find descr\n");
        return 0;
    }
    size_t s = find_key(text, "shape");
    if (s == std::string::npos) {
        fprintf(stderr, "Warning: Can't find shape\n");
        return 0;
    }
    // 'descr': '<f4' -- byte order, type letter, size; nothing after it.
    size_t p = skip_to_value(text, d);
    std::string descr;
    while (p < text.size() && text[p] != '\'' && text[p] != '"' && descr.size() < 16) descr += text[p++];
    size_t t = 0;
    // The order mark is optional: without one, order keeps its default '<' and t stays 0, so the
    // type letter is taken from the first character.
    if (!descr.empty() && strchr("<>|=", descr[0])) lay->order = descr[t++];
    // Blanks stand in for missing characters, so the warning below has something printable to
    // show.
    lay->kind[0] = t < descr.size() ? descr[t] : ' ';
    lay->kind[1] = t + 1 < descr.size() ? descr[t + 1] : ' ';
    // clang-format off
    static const struct { const char *code; size_t size; } types[] = {
        {"f8", 8}, {"f4", 4}, {"i8", 8}, {"i4", 4}, {"i2", 2}, {"i1", 1},
        {"u8", 8}, {"u4", 4}, {"u2", 2}, {"u1", 1}};
    // clang-format on
    if (descr.size() == t + 2) {
        // This point is reached only if exactly two characters follow the order mark. '<f4' has
        // length 3 with t = 1 and passes; '<f16' has length 4 and is refused instead of being
        // taken for 'f1' with something left over.
        for (const auto &ty : types) {
            if (strncasecmp(lay->kind, ty.code, 2) == 0) {
                // The table comparison ignores case, but convert_numpy switches on 'f' and 'i' in
                // lowercase and treats the rest as unsigned, so 'F4' must be lowered here.
                lay->kind[0] = char(tolower(static_cast<unsigned char>(lay->kind[0])));
                lay->elsize = ty.size;
                lay->known_type = true;
            }
        }
    }
    if (!lay->known_type) {
        fprintf(stderr, "Warning: Unknown type: %c%c\n", lay->kind[0], lay->kind[1]);
        return 0;
    }
    p = skip_to_value(text, fo);
    // The comparison is exact and case-sensitive; text other than True means row-major storage.
    lay->fortran = text.compare(p, 4, "True") == 0;
    // 'shape': (512, 1024)
    p = skip_to_value(text, s);
    if (p >= text.size() || text[p] != '(') {
        fprintf(stderr, "Warning: Can't find shape\n");
        return 0;
    }
    p++;
    while (p < text.size() && text[p] != ')') {
        // Separators are skipped wherever they stand, so '(5,)' gives one dimension and '()' gives
        // none. The 'L' is the suffix of long integers as Python 2 writes them.
        if (text[p] == ' ' || text[p] == ',' || text[p] == 'L') {
            p++;
            continue;
        }
        char *end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old value has to
        // be removed first.
        errno = 0;
        long long v = strtoll(text.c_str() + p, &end, 10);
        // Two failures meet here: no digits at this position, which would otherwise leave p
        // standing still and the loop endless, and a number beyond 64 bits.
        if (end == text.c_str() + p || errno) {
            fprintf(stderr, "Warning: Can't find shape\n");
            return 0;
        }
        // The number is stored without a range check; read_numpy_image tests the width and height
        // derived from it.
        lay->shape.push_back(v);
        p = size_t(end - text.c_str());
    }
    return 1;
}

// numpy values go to saturate_to_int32 without prior rounding, whereas the MRC reader applies
// nearbyint first.
int32_t to_int_trunc(double v) { return saturate_to_int32(v); }

// Converts n elements of type `kind` at src (host order) into out. With
// `rows` > 0 the source is column-major with that many rows and is transposed
// so the image shows the array as numpy indexes it.
void convert_numpy(const unsigned char *src, int32_t *out, size_t n, const numpy_layout &lay, size_t rows,
                   size_t cols)
{
    // The scaling settings are taken once before the loops, so one conversion uses the same values
    // throughout.
    const bool scale = pixel_scaling_requested();
    const double is = pixel_iscale;
    const int off = pixel_offset;
    // Picks the conversion from kind and elsize for each element. The two must be a pair from the
    // table in parse_numpy_dictionary, because the default branches assume one byte or an unsigned
    // type without checking.
    auto value_at = [&](size_t k) -> int32_t {
        const unsigned char *p = src + k * lay.elsize;
        switch (lay.kind[0]) {
        case 'f':
            if (lay.elsize == 8) {
                double v = load_le<double>(p);
                return scale ? to_int_trunc((off + v) * is) : to_int_trunc(v);
            } else {
                float v = load_le<float>(p);
                // For 4-byte floats the offset is added in single precision; only the
                // multiplication by the scale is done in double.
                return scale ? to_int_trunc(double(float(off) + v) * is) : to_int_trunc(v);
            }
        case 'i':
            switch (lay.elsize) {
            case 8: {
                int64_t v = load_le<int64_t>(p);
                // Unscaled 64-bit integers keep their low 32 bits, so 4294967301 becomes 5. The
                // scaled path goes through saturate_to_int32 instead.
                if (!scale) return int32_t(uint32_t(uint64_t(v)));
                // The offset is added in unsigned arithmetic, where wrapping is defined; a signed
                // 64-bit overflow would be undefined behaviour.
                return to_int_trunc(double(int64_t(uint64_t(v) + uint64_t(int64_t(off)))) * is);
            }
            case 4: {
                int32_t v = load_le<int32_t>(p);
                return scale ? to_int_trunc((double(off) + v) * is) : v;
            }
            case 2: {
                int16_t v = load_le<int16_t>(p);
                return scale ? to_int_trunc((double(off) + v) * is) : v;
            }
            default: {
                int8_t v = int8_t(*p);
                return scale ? to_int_trunc((double(off) + v) * is) : v;
            }
            }
        default:  // 'u'
            switch (lay.elsize) {
            case 8: {
                uint64_t v = load_le<uint64_t>(p);
                if (!scale) return int32_t(uint32_t(v));
                return to_int_trunc(double(v + uint64_t(int64_t(off))) * is);
            }
            case 4: {
                uint32_t v = load_le<uint32_t>(p);
                // The 32 bits are kept as they are, so values from 2147483648 upwards appear
                // negative: 4294967295 is stored as -1.
                if (!scale) return int32_t(v);
                return to_int_trunc(double(uint32_t(v + uint32_t(off))) * is);
            }
            case 2: {
                uint16_t v = load_le<uint16_t>(p);
                return scale ? to_int_trunc((double(off) + v) * is) : v;
            }
            default: {
                uint8_t v = *p;
                return scale ? to_int_trunc((double(off) + v) * is) : v;
            }
            }
        }
    };
    // rows == 0 means that storage order is already display order. Otherwise n must equal rows *
    // cols. With 2 rows and 3 columns, element (0, 1) is read from index 0 + 1 * 2 = 2 and written
    // to index 0 * 3 + 1 = 1.
    if (rows == 0) {
        for (size_t k = 0; k < n; k++) out[k] = value_at(k);
    } else {
        // element (r, c) is stored at r + c * rows
        for (size_t c = 0; c < cols; c++)
            for (size_t r = 0; r < rows; r++) out[r * cols + c] = value_at(r + c * rows);
    }
}

}  // namespace

namespace {

// The magic string, version and header length, then the dictionary text.
struct numpy_header {
    // hlen is the length the file announces and is what the listing prints; dict can be shorter,
    // since it stops at a zero byte.
    int major = 0, minor = 0;
    uint64_t hlen = 0;
    size_t data_offset = 0;  // where the pixels start
    std::string dict;        // up to its first zero byte
};

// Returns -1 so that the header reader can report and leave in one statement. Unlike
// post_read_error it does not close the file.
int numpy_read_error(const char *name)
{
    fprintf(stderr, "%s: read error  on %s\n", program_name, name);
    return -1;
}

// ---- numpy: the header, read whole before any key is looked at --------------

int read_numpy_header(const char *name, image_file *f, numpy_header *hd)
{
    // Ten bytes cover the magic, the version and a 16-bit length. The last two places are for the
    // longer length field of versions 2 and 3.
    unsigned char pre[12];
    if (image_file_read(f, pre, 10) != 10) return numpy_read_error(name);
    if (memcmp(pre, "\x93NUMPY", 6) != 0) {
        fprintf(stderr, "%s: %s is not a numpy array file.\n", program_name, name);
        return -1;
    }
    hd->major = pre[6];
    hd->minor = pre[7];
    size_t prefix = 10;
    // The length is little-endian whatever the host: bytes 118 and 0 give 118.
    hd->hlen = uint64_t(pre[8]) | uint64_t(pre[9]) << 8;
    if (hd->major == 2 || hd->major == 3) {
        // Versions 2 and 3 carry a 32-bit header length.
        if (image_file_read(f, pre + 10, 2) != 2) return numpy_read_error(name);
        prefix = 12;
        // Bytes 8 and 9 are read again as the low half of the 32-bit length, which replaces the
        // 16-bit value formed above.
        hd->hlen = load_le<uint32_t>(pre + 8);
    } else if (hd->major != 1) {
        fprintf(stderr, "%s: %s: numpy format version %d.%d is not supported.\n", program_name, name, hd->major,
                hd->minor);
        return -1;
    }
    // The limit is tested before the text buffer is allocated, so a damaged length cannot ask for
    // gigabytes. Exactly 1048576 bytes still pass.
    if (hd->hlen > (1u << 20)) {
        fprintf(stderr, "%s: %s: numpy header of %llu bytes refused.\n", program_name, name,
                (unsigned long long)hd->hlen);
        return -1;
    }
    // The pixels start at the first multiple of 16 after the header.
    hd->data_offset = ((prefix + hd->hlen + 15) / 16) * 16;
    // The padding is read along with the dictionary, which leaves the stream exactly at the first
    // pixel, so read_numpy_pixels can go on without a seek. For the 100-byte header this is 102
    // bytes, of which the resize below drops the last two.
    std::string text(hd->data_offset - prefix, '\0');
    if (image_file_read(f, &text[0], text.size()) != text.size()) return numpy_read_error(name);
    text.resize(hd->hlen);
    hd->dict = text.c_str();  // the dictionary ends at a zero byte, if any
    return 1;
}

// The header listing: version, length and fixed slices of the dictionary.
void list_numpy_header(const numpy_header &hd)
{
    const std::string &dict = hd.dict;
    header_text[0] = '\0';
    // substr throws when it starts beyond the end of the string, so a short dictionary yields
    // empty slices instead.
    auto slice = [&](size_t from, size_t len) {
        return from < dict.size() ? dict.substr(from, len) : std::string();
    };
    append_header_textf("NUMPY %d.%d\n", hd.major, hd.minor);
    append_header_textf("%d\n", int(hd.hlen));
    append_header_textf("%c\n", dict.empty() ? ' ' : dict[0]);
    append_header_textf("%15.15s\n", slice(1, 15).c_str());
    append_header_textf("%24.24s\n", slice(16, 24).c_str());
    append_header_textf("%23.23s\n", slice(40, 23).c_str());
    append_header_textf("%2.3s\n", slice(63, 3).c_str());
}

// The image shows the array as numpy indexes it: rows are the first index
// of a 2-D array and the last index runs along a row, whatever the storage
// order. Higher dimensions give their first frame.
void numpy_image_size(const numpy_layout &lay, int64_t *width, int64_t *height)
{
    // Shape (10, 512, 1024) in row-major order gives 512 rows of 1024; in Fortran order (512,
    // 1024, 10) gives the same. Either way the first frame is the first width * height elements of
    // the data, so reading just those is enough. Missing dimensions count as 1.
    const size_t dims = lay.shape.size();
    if (lay.fortran) {
        *height = dims >= 2 ? lay.shape[0] : 1;
        *width = dims >= 2 ? lay.shape[1] : (dims == 1 ? lay.shape[0] : 1);
    } else {
        *width = dims >= 1 ? lay.shape[dims - 1] : 1;
        *height = dims >= 2 ? lay.shape[dims - 2] : 1;
    }
}

// ---- numpy: the pixels ---------------------------------------------------------------

int read_numpy_pixels(const char *name, image_record *rec, image_file *f, const numpy_layout &lay,
                      size_t data_offset, int width, int height, size_t n)
{
    const size_t bytes = checked_bytes(int64_t(n), lay.elsize);
    const int64_t file_size = plain_file_size(f);
    // Tested before the record's pixels are prepared, so a truncated file is refused early. A 512
    // x 1024 array of f4 starting at byte 128 needs 128 + 2097152 = 2097280 bytes.
    if (file_size >= 0 && int64_t(data_offset) + int64_t(bytes) > file_size) {
        post_read_error(name, f);
        return -1;
    }
    // Must come before the conversion, which writes n values to rec->data.
    if (prepare_record_pixels(rec, width, height, n, "marimage == mar2\n") != 1) return -1;

    malloc_bytes work = try_alloc(bytes);
    if (!work) {
        char text_msg[120];
        format_bounded(text_msg, sizeof text_msg, "not enough memory: %zu bytes.", bytes);
        post_message(text_msg);
        close_image_file(name, f);
        return -1;
    }
    if (image_file_read(f, work.get(), bytes) != bytes) {
        post_read_error(name, f);
        return -1;
    }
    // Big-endian data are reversed element by element; -swap, -swaw and -swadw
    // invert those defaults.
    const bool big = lay.order == '>';
    // Each comparison works as an exclusive or: the option flips the default that follows from the
    // byte order and element size. For '>i4' the defaults are true, true, false; with -swap alone
    // they become false, true, false. For '<i4' they are all false and -swap turns on the first
    // stage only.
    exchange_bytes(work.get(), bytes, lay.elsize, big != bool(swap_bytes),
                   (big && lay.elsize >= 4) != bool(swap_words), (big && lay.elsize >= 8) != bool(swap_dwords));
    // The height is passed as the row count only for Fortran order; the 0 otherwise selects the
    // straight copy.
    convert_numpy(work.get(), rec->data, n, lay, lay.fortran ? size_t(height) : 0, size_t(width));
    return 1;
}

}  // namespace

// Header, dictionary, size and pixels follow the order of the stream, since nothing here seeks
// backwards. Returns 1 or -1; the 0 of the dictionary parser is turned into -1.
int read_numpy_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_NUMPY;
    numpy_header hd;
    if (read_numpy_header(name, f, &hd) != 1) return -1;
    numpy_layout lay;
    if (!parse_numpy_dictionary(hd.dict, &lay)) return -1;

    int64_t width = 1, height = 1;
    numpy_image_size(lay, &width, &height);
    rec->total_pixels_x = int32_t(width);
    rec->total_pixels_y = int32_t(height);
    rec->overflow_pixels = 0;
    size_t n = 0;
    // The INT32_MAX tests make the casts to int in the call below exact; n receives the pixel
    // count.
    if (width > INT32_MAX || height > INT32_MAX || !checked_pixel_count(width, height, &n)) {
        fprintf(stderr, "%s: file %s is %lld x %lld pixels.\n", program_name, name, (long long)width,
                (long long)height);
        return -1;
    }
    if (read_numpy_pixels(name, rec, f, lay, hd.data_offset, int(width), int(height), n) != 1) return -1;
    // The listing replaces header_text only after the pixels have been read, so a failed read
    // leaves the earlier text in place.
    list_numpy_header(hd);
    return 1;
}

// ---------------------------------------------------------------------------
// MRC

namespace {

constexpr size_t MRC_HEADER_BYTES = 1024;

// Offsets are in bytes from the start of the header. The numbers are meaningful only after
// exchange_mrc_header has run, except in mrc_byte_order, which examines the raw words on purpose.
int32_t mrc_int(const unsigned char *h, size_t off) { return load_le<int32_t>(h + off); }
float mrc_float(const unsigned char *h, size_t off) { return load_le<float>(h + off); }

// Header words that hold numbers; MAP, MACHST and the labels are characters.
void exchange_mrc_header(unsigned char *h, bool s16, bool s32)
{
    // The first 208 bytes are 52 numeric words. MAP and MACHST fill bytes 208 to 215 and are
    // stepped over, then the two words RMS and NLABL follow; the labels from byte 224 on stay
    // untouched.
    exchange_bytes(h, 208, 4, s16, s32, false);
    exchange_bytes(h + 216, 8, 4, s16, s32, false);
    // The 64-bit stage is called directly because exchange_bytes would leave it out for 4-byte
    // elements. It depends on the option alone, not on the detected byte order.
    if (swap_dwords) {
        swap_words64_buffer(h, 208);
        swap_words64_buffer(h + 216, 8);
    }
}

bool plausible_mrc(const unsigned char *h)
{
    // Small limits are enough to detect a wrong order: a width of 512 with its four bytes reversed
    // reads as 131072.
    int32_t nx = mrc_int(h, 0), mode = mrc_int(h, 12);
    return nx > 0 && nx <= 65535 && mode >= 0 && mode <= 65535;
}

}  // namespace

// Expects a header whose numbers are already in host order, and replaces the previous header_text.
void format_mrc_header(const unsigned char *h)
{
    header_text[0] = '\0';
    append_header_text("\n");
    // clang-format off
    static const struct { const char *name; size_t off; } ints1[] = {
        {"NX", 0}, {"NY", 4}, {"NZ", 8}, {"MODE", 12}, {"NXSTART", 16}, {"NYSTART", 20},
        {"NZSTART", 24}, {"MX", 28}, {"MY", 32}, {"MZ", 36}};
    // clang-format on
    for (const auto &e : ints1) append_header_textf("%11s %5d\n", e.name, mrc_int(h, e.off));
    append_header_textf("%11s %9.3f %9.3f %9.3f \n", "CELLA", mrc_float(h, 40), mrc_float(h, 44),
                        mrc_float(h, 48));
    append_header_textf("%11s %9.3f %9.3f %9.3f \n", "CELLB", mrc_float(h, 52), mrc_float(h, 56),
                        mrc_float(h, 60));
    append_header_textf("%11s %5d\n", "MAPC", mrc_int(h, 64));
    append_header_textf("%11s %5d\n", "MAPR", mrc_int(h, 68));
    append_header_textf("%11s %5d\n", "MAPS", mrc_int(h, 72));
    append_header_textf("%11s %9.3f\n", "DMIN", mrc_float(h, 76));
    append_header_textf("%11s %9.3f\n", "DMAX", mrc_float(h, 80));
    append_header_textf("%11s %9.3f\n", "DMEAN", mrc_float(h, 84));
    append_header_textf("%11s %5d\n", "ISPG", mrc_int(h, 88));
    append_header_textf("%11s %5d\n", "NSYMBT", mrc_int(h, 92));
    append_header_textf("%11s %5d\n", "EXTTYP", mrc_int(h, 96));
    append_header_textf("%11s %5d\n", "NVERSION", mrc_int(h, 100));
    append_header_textf("%11s %9.3f %9.3f %9.3f\n", "ORIGIN", mrc_float(h, 196), mrc_float(h, 200),
                        mrc_float(h, 204));
    // The four characters carry no terminating zero in the file, so they are copied to a buffer
    // that has one.
    char map[5];
    memcpy(map, h + 208, 4);
    map[4] = '\0';
    if (map[0] != '\0')
        append_header_textf("%11s %6.4s\n", "MAP", map);
    else
        append_header_textf("%11s    \n", "MAP");
    append_header_textf("%11s %#5x %#x %#x %#x\n", "MACHST", h[212], h[213], h[214], h[215]);
    append_header_textf("%11s %9.3f\n", "RMS", mrc_float(h, 216));
    int32_t nlabl = mrc_int(h, 220);
    append_header_textf("%11s %5d\n", "NLABL", nlabl);
    // NLABL comes from the file and cannot be relied on as a bound. Ten labels of 80 bytes from
    // byte 224 end exactly at 1024, the size of the header.
    for (int i = 0; i < nlabl && i < 10; i++) {
        char label[81];
        memcpy(label, h + 224 + 80 * i, 80);
        label[80] = '\0';
        append_header_textf("%.80s\n", label);
    }
}

namespace {

// ---- MRC: byte order, frames and element size -----------------------------------

// Byte order: the MACHST stamp, or numbers too large to be native.
void mrc_byte_order(const unsigned char *h, bool *s16, bool *s32)
{
    *s16 = swap_bytes;
    *s32 = swap_words;
    // Reads the header as it came from the file, so this must run before exchange_mrc_header
    // changes it.
    const int32_t raw_mode = mrc_int(h, 12), raw_nx = mrc_int(h, 0);
    // llabs works in 64 bits, so the most negative 32-bit value has a representable absolute
    // value.
    const bool implausible = std::llabs(raw_mode) > 65535 || std::llabs(raw_nx) > 65535;
    // This stamp marks big-endian data, so both stages are reversed relative to the options; -swap
    // and -swaw then undo them.
    if (h[212] == 0x11) {
        *s16 = !swap_bytes;
        *s32 = !swap_words;
    } else if (h[212] == 0x41 && h[213] == 0x44) {
        *s16 = !swap_bytes;
    } else if (implausible) {
        // An unstamped file from a big-endian machine: reverse each word when
        // that makes the size and mode sensible, else exchange 16-bit halves.
        unsigned char trial[MRC_HEADER_BYTES];
        // The exchange is tried on a copy because the caller still needs the raw header. Only 16
        // bytes are exchanged, as NX at byte 0 and MODE at byte 12 are what plausible_mrc looks
        // at.
        memcpy(trial, h, MRC_HEADER_BYTES);
        exchange_bytes(trial, 16, 4, true, true, false);
        *s16 = !swap_bytes;
        *s32 = plausible_mrc(trial) ? !swap_words : bool(swap_words);
    }
}

// The frames to sum, from the Slabs fields, within the stack's nz. A choice
// out of range keeps the header text for the Info window. 1, or -1.
int choose_mrc_slabs(int32_t nz)
{
    // total_slabs is set before the helper calls, which adjust the choice to this file; the tests
    // below then look at the result.
    total_slabs = nz;
    take_slabs_within_file();
    take_slab_from_end();
    // A single section leaves nothing to choose, so the range tests are passed over.
    if (nz == 1) {
        read_the_only_frame();
        return 1;
    }
    // current_slab counts from 0 although the message speaks of 1 to nz. With nz = 10, slab 8 and
    // thickness 3 the sum is 11, so the choice is refused; thickness 2 takes sections 8 and 9. The
    // sum is formed in 64 bits, since two values near the 32-bit limit would overflow. A stack
    // with nz = 0 fails the first test.
    if (current_slab < 0 || current_slab > nz - 1)
        fprintf(stderr, "WARNING: Bad slab value. Range is %d - %d\n", 1, nz);
    else if (slab_thickness < 1 || slab_thickness > nz)
        fprintf(stderr, "WARNING: Bad slab thickness. Range is %d - %d\n", 1, nz);
    else if (int64_t(current_slab) + slab_thickness > nz)
        fprintf(stderr, "WARNING: current_slab + slab_thickness > total_slabs\n");
    else
        return 1;
    last_read_report.show_header = true;
    return -1;
}

// Bytes per value of a MODE that can be shown, else 0 (reported).
size_t mrc_element_size(int32_t mode)
{
    // Modes 1 and 6 have the same size and differ in sign, which read_mrc_sections sorts out. The
    // 0 for other modes has already been reported, so the caller just returns.
    switch (mode) {
    case 0: return 1;
    case 1:
    case 6: return 2;
    case 2: return 4;
    case 3: fprintf(stderr, "Can't display 16-bit complex integer data, MODE=%d\n", mode); return 0;
    case 4: fprintf(stderr, "Can't display 32-bit complex float data, MODE=%d\n", mode); return 0;
    default: fprintf(stderr, "Unknown MODE: %d\n", mode); return 0;
    }
}

// ---- MRC: the pixels -------------------------------------------------------------------

struct mrc_section {
    // Filled in stages by read_mrc_image: the exchange flags first, then the mode from the
    // exchanged header, and elsize last. The fields have no defaults, so all must be set before
    // the sections are read.
    int32_t mode;
    size_t elsize;
    bool s16, s32;
};

// Sums slab_thickness sections from the stream's position into the n values
// of out; floats are summed as floats and rounded once. 1, or -1.
int read_mrc_sections(const char *name, image_file *f, const mrc_section &m, int32_t *out, size_t n)
{
    const size_t section_bytes = n * m.elsize;
    malloc_bytes work = try_alloc(section_bytes);
    std::unique_ptr<float[], free_deleter> sums;
    // The float accumulator is needed only when several float sections are added; a null sums is
    // therefore an error only under that same condition.
    if (m.mode == 2 && slab_thickness > 1) sums.reset(static_cast<float *>(malloc(n * sizeof(float))));
    if (!work || (m.mode == 2 && slab_thickness > 1 && !sums)) {
        post_formatted("Memry allocation error on %s.", name);
        close_image_file(name, f);
        return -1;
    }

    const bool scale = pixel_scaling_requested();
    const double is = pixel_iscale;
    const int off = pixel_offset;
    // In the default rounding mode nearbyint sends halves to the even neighbour, so 2.5 becomes 2
    // and 3.5 becomes 4.
    auto round_even = [](double v) { return saturate_to_int32(std::nearbyint(v)); };
    for (int s = 0; s < slab_thickness; s++) {
        // Sections lie one after another, so reading on continues with the next one. The caller
        // must have placed the stream at the first chosen section.
        if (image_file_read(f, work.get(), section_bytes) != section_bytes) {
            post_read_error(name, f);
            return -1;
        }
        exchange_bytes(work.get(), section_bytes, m.elsize, m.s16, m.s32, false);
        const unsigned char *src = work.get();
        if (m.mode == 2) {
            if (slab_thickness > 1) {
                float *acc = sums.get();
                // The first section is stored rather than added, because malloc leaves the
                // accumulator uninitialised.
                if (s == 0)
                    for (size_t i = 0; i < n; i++) acc[i] = load_le<float>(src + 4 * i);
                else
                    for (size_t i = 0; i < n; i++) acc[i] += load_le<float>(src + 4 * i);
                // Nothing is written to out yet; the finished sums are scaled and rounded after
                // the loop.
                continue;
            }
            for (size_t i = 0; i < n; i++) {
                float v = load_le<float>(src + 4 * i);
                out[i] = scale ? round_even(double(float(off) + v) * is) : round_even(std::nearbyintf(v));
            }
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            int32_t v;
            if (m.mode == 0)
                v = int8_t(src[i]);
            else if (m.mode == 1)
                v = load_le<int16_t>(src + 2 * i);
            else
                v = load_le<uint16_t>(src + 2 * i);
            // Integer sections are scaled before they are added, so the offset counts once per
            // section. Sections holding 5 and 7 with offset 10 and scale 1 give 15 + 17 = 32,
            // while float sections would give 12 + 10 = 22.
            if (scale) v = round_even((double(off) + v) * is);
            // The first section overwrites whatever out held. Later ones are added in unsigned
            // arithmetic, where an overflow wraps instead of being undefined.
            out[i] = s == 0 ? v : int32_t(uint32_t(out[i]) + uint32_t(v));
        }
    }
    if (m.mode == 2 && slab_thickness > 1) {
        const float *acc = sums.get();
        for (size_t i = 0; i < n; i++)
            out[i] = scale ? round_even(double(float(off) + acc[i]) * is) : round_even(std::nearbyintf(acc[i]));
    }
    return 1;
}

}  // namespace

int read_mrc_image(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_MRC;
    unsigned char h[MRC_HEADER_BYTES];
    if (image_file_read(f, h, sizeof h) != sizeof h) {
        fprintf(stderr, "%s: read error  on %s\n", program_name, name);
        return -1;
    }
    mrc_section m;
    // The order matters: the flags come from the raw header, the exchange then works in place, and
    // the fields are read only after that. The same flags later serve for the pixels.
    mrc_byte_order(h, &m.s16, &m.s32);
    exchange_mrc_header(h, m.s16, m.s32);

    const int32_t nx = mrc_int(h, 0), ny = mrc_int(h, 4), nz = mrc_int(h, 8);
    const int32_t nsymbt = mrc_int(h, 92);
    m.mode = mrc_int(h, 12);
    rec->total_pixels_x = nx;
    rec->total_pixels_y = ny;
    rec->overflow_pixels = 0;
    total_slabs = nz;
    size_t n = 0;
    if (!checked_pixel_count(nx, ny, &n)) {
        fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, nx, ny);
        return -1;
    }
    // Formatted before the slab choice is tested, because a refused choice brings this text to the
    // user.
    format_mrc_header(h);
    if (choose_mrc_slabs(nz) != 1) return -1;
    if (prepare_record_pixels(rec, nx, ny, n, "marimage == mar2\n") != 1) return -1;
    m.elsize = mrc_element_size(m.mode);
    if (m.elsize == 0) return -1;

    // The sections follow the extended header; all the header announces must
    // be in the file.
    if (nsymbt < 0) {
        fprintf(stderr, "%s: file %s: bad extended header size NSYMBT=%d.\n", program_name, name, nsymbt);
        return -1;
    }
    // Computed in 64 bits, as a section multiplied by the number of slabs easily exceeds 32 bits.
    const int64_t section_bytes = int64_t(n) * int64_t(m.elsize);
    const int64_t file_size = plain_file_size(f);
    // The whole stack is required, not just the chosen slabs. Ten sections of 512 x 512 in MODE 1
    // need 1024 + 10 * 524288 = 5243904 bytes, plus the extended header.
    if (file_size >= 0 && int64_t(MRC_HEADER_BYTES) + nsymbt + section_bytes * nz > file_size) {
        fprintf(stderr, "%s: file %s holds %lld bytes, too few for %d x %d x %d values of MODE %d.\n",
                program_name, name, (long long)file_size, nx, ny, nz, m.mode);
        return -1;
    }
    // Counted from the end of the main header, where the stream stands now. For slab 3 of that
    // stack, without an extended header, 1572864 bytes are skipped.
    if (!skip_stream(f, int64_t(nsymbt) + section_bytes * current_slab)) {
        post_read_error(name, f);
        return -1;
    }
    return read_mrc_sections(name, f, m, rec->data, n);
}

// ---------------------------------------------------------------------------
// TIFF

namespace {

// Serves both as the widest image accepted, in pixels, and as the smallest row buffer, in bytes.
constexpr int MAXROWSIZE = 32768;

// libtiff's directory listing, appended to text line by line within the
// header-text limit.
void append_tiff_listing(TIFF *tif, char *text)
{
    // open_memstream allocates and grows buf itself; pointer and length are settled only after
    // fclose, and the buffer is ours to free.
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem) return;
    TIFFPrintDirectory(tif, mem, 0);
    fclose(mem);
    // Appending starts after whatever text is already there; strnlen keeps the search inside the
    // buffer.
    size_t have = strnlen(text, HEADER_TEXT_SIZE);
    const char *p = buf;
    while (p && *p) {
        const char *nl = strchr(p, '\n');
        size_t line = nl ? size_t(nl - p + 1) : strlen(p);
        // A line is taken whole or not at all, and the first that does not fit ends the listing.
        // The margin leaves room for the terminating zero written after each line.
        if (have + line > 79998) break;
        memcpy(text + have, p, line);
        have += line;
        text[have] = '\0';
        p += line;
    }
    free(buf);
}

}  // namespace

namespace {

// ---- TIFF: the directory's fields ------------------------------------------------------

struct tiff_layout {
    // The widths of these fields matter: TIFFGetField stores through untyped variable arguments,
    // so a uint16_t tag needs a uint16_t here and the dimensions need uint32_t.
    uint32_t width = 0, length = 0;
    uint16_t spp = 1, bps = 1, sample_format = SAMPLEFORMAT_UINT;
    bool is_float() const { return sample_format == SAMPLEFORMAT_IEEEFP; }
    bool is_signed() const { return sample_format == SAMPLEFORMAT_INT; }
};

tiff_layout read_tiff_layout(TIFF *tif)
{
    tiff_layout t;
    // The plain call leaves its target alone when the tag is absent, so a missing width or length
    // stays 0. The Defaulted calls below supply the library's default instead.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sample_format);
    return t;
}

// A layout the viewer can show. 1, or -1 (reported).
int check_tiff_layout(const tiff_layout &t)
{
    if (t.width > uint32_t(MAXROWSIZE)) {
        fprintf(stderr, "Error: IMAGEWIDTH=%u, MAXROWSIZE=%d.\n", t.width, MAXROWSIZE);
        return -1;
    }
    if (t.spp != 1) {
        fprintf(stderr, "Error: Samples/Pixel=%d (must be 1 to display with Vesk).\n", t.spp);
        return -1;
    }
    // Whole-byte samples are what convert_tiff_row can step through, and they make bps / 8 exact
    // in the scanline test.
    if (t.bps != 8 && t.bps != 16 && t.bps != 32) {
        fprintf(stderr, "Error: Bits/Sample=%d (must be 8, 16 or 32 to display with Vesk).\n", t.bps);
        return -1;
    }
    // Needed because convert_tiff_row looks at the bit count before the format: a 16-bit float
    // would be converted as an integer.
    if (t.is_float() && t.bps != 32) {
        fprintf(stderr, "Error: %d-bit floating point samples cannot be displayed.\n", t.bps);
        return -1;
    }
    return 1;
}

// ---- TIFF: the pixels -------------------------------------------------------------------

// One scanline of width samples into out; floats are scaled here.
void convert_tiff_row(const tiff_layout &t, const unsigned char *src, int32_t *out, bool scale)
{
    // Expects a layout that check_tiff_layout has accepted; the last branch takes whatever is left
    // as 32-bit integers. Integers are stored unscaled and read_tiff_pixels scales them
    // afterwards, but floats must be scaled before their fraction is lost.
    const uint32_t width = t.width;
    if (t.bps == 8) {
        for (uint32_t x = 0; x < width; x++) out[x] = t.is_signed() ? int32_t(int8_t(src[x])) : int32_t(src[x]);
    } else if (t.bps == 16) {
        for (uint32_t x = 0; x < width; x++)
            out[x] =
                t.is_signed() ? int32_t(load_le<int16_t>(src + 2 * x)) : int32_t(load_le<uint16_t>(src + 2 * x));
    } else if (t.is_float()) {
        for (uint32_t x = 0; x < width; x++) {
            float v = load_le<float>(src + 4 * x);
            out[x] =
                scale ? saturate_to_int32(double(float(pixel_offset) + v) * pixel_iscale) : saturate_to_int32(v);
        }
    } else {
        // Signed and unsigned samples share this line, so an unsigned value from 2147483648
        // upwards appears negative.
        for (uint32_t x = 0; x < width; x++) out[x] = load_le<int32_t>(src + 4 * x);
    }
}

int read_tiff_pixels(const char *name, TIFF *tif, const tiff_layout &t, int32_t *data, size_t n)
{
    // The row buffer is sized by the library's own scanline size, which also
    // covers padding and rows wider than MAXROWSIZE bytes.
    static std::vector<unsigned char> row;
    const tmsize_t scanline = TIFFScanlineSize(tif);
    // Guards the conversion, which reads width * bps / 8 bytes from the row: 1000 samples of 16
    // bits need a scanline of at least 2000 bytes.
    if (scanline <= 0 || size_t(scanline) < size_t(t.width) * (t.bps / 8)) {
        fprintf(stderr, "%s: %s: cannot read TIFF rows (scanline size %lld).\n", program_name, name,
                (long long)scanline);
        return -1;
    }
    // The buffer is static and only grows, so later images reuse it; two reads at the same time
    // would share it.
    if (row.size() < size_t(scanline) || row.size() < size_t(MAXROWSIZE))
        row.resize(std::max<size_t>(scanline, MAXROWSIZE));

    const bool scale = pixel_scaling_requested();
    // Rows are requested in ascending order, which libtiff needs for compressed strips that cannot
    // be entered at random.
    for (uint32_t y = 0; y < t.length; y++) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
            fprintf(stderr, "%s: %s: TIFF read error in row %u.\n", program_name, name, y);
            return -1;
        }
        // The row index is widened before multiplying, so the position in data is not computed in
        // 32 bits.
        convert_tiff_row(t, row.data(), data + size_t(y) * t.width, scale);
    }
    if (t.is_float()) return 1;  // already scaled
    // The offset is added as a 32-bit integer that may wrap, and only the product is saturated. A
    // value of 100 with offset -10 and scale 2 gives 180.
    if (scale) {
        for (size_t i = 0; i < n; i++)
            data[i] =
                saturate_to_int32(double(int32_t(uint32_t(data[i]) + uint32_t(pixel_offset))) * pixel_iscale);
    }
    return 1;
}

int read_tiff_file(const char *name, image_record *rec, image_file *f)
{
    file_type = FT_EDF;  // shown and measured like EDF from here on
    // libtiff opens the file again by name, so the stream is given up here and f must not be used
    // below this line.
    close_image_file(name, f);
    TIFF *tif = TIFFOpen(name, "r");
    if (!tif) {
        printf("Can not open file.\n");
        fflush(stdout);
        return -1;
    }
    // Closes the TIFF on every return from here on, including the refusals.
    struct tiff_closer {
        TIFF *t;
        ~tiff_closer() { TIFFClose(t); }
    } closer{tif};

    // Listed before the layout is checked, so that a refused file still has its tags in
    // header_text for the Info window.
    append_tiff_listing(tif, header_text);
    const tiff_layout t = read_tiff_layout(tif);
    // The tags are unsigned 32-bit, so values beyond the signed range are clamped for the record.
    // The checks that follow use the original values.
    rec->total_pixels_x = int32_t(t.width > INT32_MAX ? INT32_MAX : t.width);
    rec->total_pixels_y = int32_t(t.length > INT32_MAX ? INT32_MAX : t.length);
    rec->overflow_pixels = 0;
    if (check_tiff_layout(t) != 1) return -1;
    size_t n = 0;
    if (!checked_pixel_count(t.width, t.length, &n)) {
        fprintf(stderr, "%s: file %s is %u x %u pixels.\n", program_name, name, t.width, t.length);
        return -1;
    }
    if (prepare_record_pixels(rec, int(t.width), int(t.length), n, "marimage == mar2\n") != 1) return -1;
    return read_tiff_pixels(name, tif, t, rec->data, n);
}

}  // namespace

int read_tiff_image(const char *name, image_record *rec, image_file *f)
{
    // A TIFF that cannot be read is told by its tags (what they say of its
    // size and samples): the Info window comes forward with their listing.
    const int result = read_tiff_file(name, rec, f);
    // Applies to each failure alike, from a file that would not open to a bad row, since
    // read_tiff_file returns 1 only after the last row is converted.
    if (result != 1) last_read_report.show_header = true;
    return result;
}
