// CBF images through CBFlib: the text-header scan both CBF readers use, the
// geometry from the CIF categories (or the PILATUS-style comment lines), and
// the pixels decoded by the library.
#include "imagefiles/cbf.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/numpy_mrc_tiff.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "imagefiles/readers.h"

#include <cbf.h>
#include <cbf_binary.h>
#include <cbf_file.h>
#include <cbf_simple.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Text header

namespace {

const char CBF_SECTION[] = "--CIF-BINARY-FORMAT-SECTION--";

// One line of at most cap - 1 bytes, ending at a newline; a line starting with
// the binary marker 0x0C 0x1A stops right after the marker's four bytes.
// Returns the bytes stored (0 at the end of the stream).
size_t read_header_line(FILE *fp, char *line, size_t cap, bool *is_marker, bool *complete)
{
    size_t len = 0;
    *is_marker = false;
    *complete = false;
    while (len + 1 < cap) {
        int c = getc(fp);
        if (c == EOF) break;
        line[len++] = char(c);
        if (len == 2 && static_cast<unsigned char>(line[0]) == 0x0C && static_cast<unsigned char>(line[1]) == 0x1A) {
            for (int i = 0; i < 2; i++) {
                c = getc(fp);
                if (c == EOF) break;
                line[len++] = char(c);
            }
            *is_marker = true;
            break;
        }
        if (c == '\n') {
            *complete = true;
            break;
        }
    }
    line[len] = '\0';
    return len;
}

}  // namespace

int scan_cbf_header(image_file *f, char *text, char *line, cbf_header_scan *scan)
{
    cbf_header_scan local;
    if (!scan) scan = &local;
    *scan = cbf_header_scan();
    line[0] = '\0';
    size_t head_len = f->head_len < IMAGE_HEAD_SIZE ? f->head_len : IMAGE_HEAD_SIZE;
    memcpy(text, f->head, head_len);
    text[head_len] = '\0';

    bool marker_seen = false;
    if (const char *sec = strstr(text, CBF_SECTION)) {
        marker_seen = true;
        // The MIME header ends at the first blank line (CR LF or LF alone).
        const char *crlf = strstr(sec, "\r\n\r\n");
        const char *lf = strstr(sec, "\n\n");
        const char *blank = crlf && (!lf || crlf < lf) ? crlf : lf;
        if (blank) {
            size_t eol = blank == crlf ? 2 : 1;
            text[(blank - text) + eol] = '\0';
            scan->end = CBF_HEADER_IN_HEAD;
            scan->head_end = size_t(blank - text) + 2 * eol;
            return scan->end;
        }
    }
    if (!f->file) return scan->end;
    // A text header holds no zero bytes: a file of zeros (a sparse or
    // damaged one) is refused here, before anything reads all of it.
    if (memchr(f->head, 0, head_len)) {
        scan->end = CBF_HEADER_NOT_TEXT;
        return scan->end;
    }

    size_t len = strlen(text);
    bool at_line_start = head_len == 0 || f->head[head_len - 1] == '\n';
    // The text grows only by what it can show: bytes that are not (zero bytes
    // from an endless device) count against the limit all the same.
    size_t consumed = head_len;
    for (;;) {
        bool is_marker = false, complete = false;
        if (consumed >= HEADER_TEXT_SIZE) {
            fprintf(stderr, "Warning: CBF header > %d bytes (truncating).\n", int(HEADER_TEXT_SIZE));
            scan->end = CBF_HEADER_TRUNCATED;
            return scan->end;
        }
        size_t n = read_header_line(f->file, line, CBF_LINE_SIZE, &is_marker, &complete);
        consumed += n;
        scan->line_len = n;
        if (n == 0) {
            scan->end = CBF_HEADER_EOF;
            return scan->end;
        }
        if (is_marker && at_line_start) {
            scan->end = n == 4 ? CBF_HEADER_AT_DATA : CBF_HEADER_EOF;
            return scan->end;
        }
        if (marker_seen && at_line_start && n == 1 && line[0] == '\n') {
            scan->end = CBF_HEADER_AT_BLANK;
            return scan->end;
        }
        if (memchr(line, 0, n)) {
            scan->end = CBF_HEADER_NOT_TEXT;
            return scan->end;
        }
        size_t add = strlen(line);
        if (len + add >= HEADER_TEXT_SIZE) {
            fprintf(stderr, "Warning: CBF header > %d bytes (truncating).\n", int(HEADER_TEXT_SIZE));
            scan->end = CBF_HEADER_TRUNCATED;
            return scan->end;
        }
        memcpy(text + len, line, add + 1);
        len += add;
        if (at_line_start && strncmp(line, CBF_SECTION, sizeof CBF_SECTION - 1) == 0) marker_seen = true;
        at_line_start = complete;
    }
}

int read_cbf_header(image_file *f, char *text, char *line)
{
    if (scan_cbf_header(f, text, line, nullptr) != CBF_HEADER_NOT_TEXT) return 0;
    fprintf(stderr, "Error: zero bytes where the CBF text header should be: no CBF file.\n");
    return -1;
}

const char *find_in_prefix(const char *text, const char *word, size_t n)
{
    const char *p = strstr(text, word);
    if (!p) return nullptr;
    size_t wl = strlen(word);
    return size_t(p - text) + wl <= n ? p : nullptr;
}

// ---------------------------------------------------------------------------
// CBFlib errors

void report_cbflib_error(int code)
{
    static const char *texts[] = {
        "The file format is invalid.\n",
        "Memory allocation failed.\n",
        "Invalid function argument.\n",
        "The value is ASCII (not binary).\n",
        "The value is binary (not ASCII).\n",
        "The expected number of bits does not match the actual number written.\n",
        "The end of the data was reached before the end of the array.\n",
        "File close error.\n",
        "File open error.\n",
        "File read error.\n",
        "File seek error.\n",
        "File tell error.\n",
        "File write error.\n",
        "A data block with the new name already exists.\n",
        "The data block, category, column or row does not exist.\n",
        "The number read cannot fit into the destination argument.\n        The destination has been set to the nearest value.\n",
        "The requested number is not defined (e.g. 0/0).\n",
        "The requested functionality is not yet implemented.\n",
    };
    for (int bit = 0; bit < int(sizeof texts / sizeof texts[0]); bit++) {
        if (code & (1 << bit)) fprintf(stderr, " Warning, CBFlib error %d: %s", code, texts[bit]);
    }
}

// ---------------------------------------------------------------------------
// Source: a plain file, or a decompressor's output held in memory

const char *cbf_decompressor_suffix(const char *name)
{
    return decompression_suffix(name);
}

namespace {

constexpr size_t DECOMPRESS_STEP = 1048576;
constexpr size_t DECOMPRESS_LIMIT = size_t(CBF_FILE_LIMIT);

// Room in the std::vector<char> behind context, a megabyte at a time up to
// DECOMPRESS_LIMIT.
unsigned char *grow_decompressed(size_t want, void *context)
{
    std::vector<char> *out = static_cast<std::vector<char> *>(context);
    if (want > out->size()) {
        if (out->size() >= DECOMPRESS_LIMIT) {
            fprintf(stderr, "not enough memory.\n");
            return nullptr;
        }
        out->resize(std::max(want, out->size() + DECOMPRESS_STEP));
    }
    return reinterpret_cast<unsigned char *>(out->data());
}

// Runs the file's decompression command (no shell) and collects its output.
// 1, or -1 after a message.
int decompress_to_memory(const char *name, std::vector<char> *out)
{
    out->clear();
    image_file f;
    if (open_image_file(name, &f) != 1) {
        fprintf(stderr, " Couldn't open the CBF file %s\n", name);
        return -1;
    }
    size_t used = 0;
    int result = image_file_read_all(&f, grow_decompressed, out, &used);
    close_image_file(name, &f);
    out->resize(used);
    if (result == 1 && used == 0) {
        fprintf(stderr, " Couldn't open the CBF file %s\n", name);
        result = -1;
    }
    return result;
}

// Reports a CBFlib code when it is not 0; returns it.
int check(int code)
{
    if (code) report_cbflib_error(code);
    return code;
}

// The value of column `col` in the current row, or null.
const char *column_text(cbf_handle h, const char *col)
{
    const char *v = nullptr;
    if (cbf_find_column(h, col) || cbf_get_value(h, &v)) return nullptr;
    return v;
}

bool column_double(cbf_handle h, const char *col, double *out)
{
    return cbf_find_column(h, col) == 0 && cbf_get_doublevalue(h, out) == 0;
}

// The number after a "# Key" comment line, read with the given format.
bool comment_number(const char *text, const char *key, double *out)
{
    const char *p = strstr(text, key);
    return p && sscanf(p, "%*s%*s%lf", out) == 1;
}

// Each geometry value from its CIF category, else from the "#" comment lines.

void cbf_wavelength(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (cbf_find_category(h, "diffrn_radiation_wavelength") == 0 && column_double(h, "wavelength", &v->wavelength)) {
    } else {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Wavelength not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        double w = 0;
        v->wavelength = comment_number(text, "# Wavelength", &w) && w >= 0.01 && w <= 100 ? w : 1.0;
    }
}

void cbf_distance(cbf_handle h, const char *text, cbf_header_values *v)
{
    bool have_category = cbf_find_category(h, "diffrn_measurement") == 0;
    if (!(have_category && column_double(h, "sample_detector_distance", &v->distance))) {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Distance not found in CBF header\n");
            fprintf(stderr, have_category ? " looking for this in comments section.\n"
                                          : " looking for this in comments section...\n");
        }
        double d = 0;
        if (comment_number(text, "# Detector_distance", &d)) {
            if (d < 10) d *= 1000;
            if (d < 1 || d > 10000) d = 100;
        } else {
            d = 100;
        }
        v->distance = d;
    }
}

// The phi scan's start, and its end by range or increment.
void cbf_scan(cbf_handle h, cbf_header_values *v)
{
    v->phi_start = v->phi_end = v->phi_step = 0;
    if (cbf_find_category(h, "diffrn_scan_axis") == 0 && cbf_rewind_row(h) == 0) {
        const char *axis = column_text(h, "axis_id");
        if (axis && strcasecmp(axis, "phi") == 0) {
            double start = 0, range = 0, inc = 0;
            column_double(h, "angle_start", &start);
            v->phi_start = start;
            if (column_double(h, "angle_range", &range)) {
                v->phi_step = range;
                v->phi_end = start + range;
            } else {
                fprintf(stderr, "CBF: Can't find angle_range\n");
            }
            if (column_double(h, "angle_increment", &inc)) {
                v->phi_step = inc;
                v->phi_end = start + inc;
            } else {
                fprintf(stderr, "CBF: Can't find angle_increment\n");
            }
        }
    }
}

// Metres in the file.
void cbf_pixel_size(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (cbf_find_category(h, "array_element_size") == 0 && cbf_rewind_row(h) == 0) {
        double s = 0;
        if (column_double(h, "size", &s)) v->pixel_x = s * 1000;
        if (cbf_next_row(h) == 0 && column_double(h, "size", &s)) v->pixel_y = s * 1000;
    } else {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Pixelsize not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        double s = 0;
        if (comment_number(text, "# Pixel_size", &s)) s *= 1000;
        if (s < 0.001 || s > 10) s = 0.1;
        v->pixel_x = v->pixel_y = s;
    }
}

void cbf_beam_center(cbf_handle h, const char *text, cbf_header_values *v)
{
    cbf_detector det = nullptr;
    double index_slow = 0, index_fast = 0;
    if (cbf_construct_detector(h, &det, 0) == 0 && det) {
        if (cbf_get_beam_center(det, &index_slow, &index_fast, nullptr, nullptr) == 0) {
            v->beam_x = index_fast;
            v->beam_y = index_slow;
        } else {
            v->beam_x = v->beam_y = CBF_BEAM_NOT_GIVEN;
        }
        cbf_free_detector(det);
    } else {
        v->beam_x = v->beam_y = CBF_BEAM_NOT_GIVEN;
        if (verbose_mode) {
            fprintf(stderr, "Warning: Beam Center not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        const char *p = strstr(text, "# Beam_xy");
        double x = 0, y = 0;
        if (p && sscanf(p, "%*[^0-9-+.]%lf, %lf", &x, &y) == 2 && x >= -10000 && x <= 10000) {
            v->beam_x = x;
            v->beam_y = y;
        }
    }
}

void cbf_intensities(cbf_handle h, cbf_header_values *v)
{
    v->gain = 0;
    v->overload = 0;
    if (cbf_find_category(h, "array_intensities") == 0 && cbf_rewind_row(h) == 0) {
        double g = 0, o = 0;
        if (column_double(h, "gain", &g)) v->gain = g;
        if (column_double(h, "overload", &o)) v->overload = saturate_to_int32(o);
    }
}

void geometry_from_categories(cbf_handle h, const char *text, cbf_header_values *v)
{
    cbf_wavelength(h, text, v);
    cbf_distance(h, text, v);
    cbf_scan(h, v);
    cbf_pixel_size(h, text, v);
    cbf_beam_center(h, text, v);
    double tt = 0;
    v->two_theta = comment_number(text, "# Detector_2theta", &tt) ? tt : 0;
    cbf_intensities(h, v);
}

struct cbf_handle_owner {
    cbf_handle h = nullptr;
    std::vector<char> buffer;          // decompressed file, lives as long as the handle
    bool holds_stream_buffer = false;  // its stream reads through the process's stream buffer
    ~cbf_handle_owner();
};

}  // namespace

namespace {

// ---- The file: parsed whole by CBFlib before any value is looked at ----------

// CBFlib takes the file through its stream a few kilobytes at a time, and the
// digest of the binary section is checked as it goes: a 6 MB frame was some
// 1500 reads, a system call each, about a fifth of the reading process's time
// on a virtual machine. The stream gets a buffer of its own, large enough to
// take such a file in a few reads. It is the process's, reused by each read
// (a worker serves several, one after another, and stays warm): one stream
// at a time has it, until CBFlib closes that stream with its handle.
constexpr size_t CBF_STREAM_BUFFER_SIZE = size_t(1) << 20;
bool cbf_stream_buffer_lent = false;

char *cbf_stream_buffer()
{
    static const std::unique_ptr<char[]> buffer(new (std::nothrow) char[CBF_STREAM_BUFFER_SIZE]);
    return buffer.get();
}

cbf_handle_owner::~cbf_handle_owner()
{
    if (h) cbf_free_handle(h);  // closes the stream
    if (holds_stream_buffer) cbf_stream_buffer_lent = false;
}

// Gives the stream, before its first read, the process's stream buffer when
// no other stream has it.
void lend_stream_buffer(cbf_handle_owner &own, FILE *fp)
{
    char *buffer = cbf_stream_buffer_lent ? nullptr : cbf_stream_buffer();
    if (!buffer || setvbuf(fp, buffer, _IOFBF, CBF_STREAM_BUFFER_SIZE) != 0) return;
    cbf_stream_buffer_lent = true;
    own.holds_stream_buffer = true;
}

// Hands the file (or a decompressor's output held in memory) to CBFlib. 1 with
// the source's size in bytes (0 when unknown), or -1.
int parse_cbf_source(cbf_handle_owner &own, const char *name, uint64_t *source_bytes, struct stat *source)
{
    // A stream handed to CBFlib belongs to the library from then on: it reads
    // the binary sections lazily and closes the stream itself.
    int parse = 0;
    *source_bytes = 0;
    if (cbf_decompressor_suffix(name)) {
        if (decompress_to_memory(name, &own.buffer) != 1) return -1;
        *source_bytes = own.buffer.size();
        parse = cbf_read_buffered_file(own.h, nullptr, MSG_DIGESTNOW, own.buffer.data(), own.buffer.size());
    } else {
        FILE *fp = fopen(name, "rb");
        if (!fp) {
            fprintf(stderr, " Couldn't open the CBF file %s\n", name);
            return -1;
        }
        lend_stream_buffer(own, fp);
        if (fstat(fileno(fp), source) == 0 && source->st_size > 0) *source_bytes = uint64_t(source->st_size);
        parse = cbf_read_file(own.h, fp, MSG_DIGESTNOW);
    }
    if (parse) report_cbflib_error(parse);
    return parse & CBF_FORMAT ? -1 : 1;
}

// ---- The array: which one, its size and its parameters ------------------------

// The frame's array_id (empty when the file names none) and the array's size
// from array_structure_list (0 when not given there).
void find_cbf_array(cbf_handle h, std::string *array_id, int *width, int *height)
{
    cbf_rewind_datablock(h);
    if (cbf_find_category(h, "diffrn_frame_data") == 0 || cbf_find_category(h, "diffrn_data_frame") == 0) {
        if (const char *id = column_text(h, "array_id")) *array_id = id;
    } else {
        fprintf(stderr, "Warning: Could not find diffrn_frame_data or diffrn_data_frame\n");
    }
    if (!array_id->empty() && cbf_find_category(h, "array_structure_list") == 0 &&
        cbf_find_column(h, "array_id") == 0 && cbf_find_row(h, array_id->c_str()) == 0) {
        do {
            int index = 0, dim = 0;
            if (cbf_find_column(h, "index") == 0 && cbf_get_integervalue(h, &index) == 0 &&
                cbf_find_column(h, "dimension") == 0 && cbf_get_integervalue(h, &dim) == 0) {
                if (index == 1) *width = dim;
                if (index == 2) *height = dim;
            }
        } while (cbf_find_column(h, "array_id") == 0 && cbf_find_nextrow(h, array_id->c_str()) == 0);
    }
}

// Positions the handle at the data of the array: its row of array_data when
// the file names the array. 1, or -1.
int seek_cbf_array_data(cbf_handle h, const std::string &array_id)
{
    if (check(cbf_find_category(h, "array_data"))) return -1;
    if (!array_id.empty() && cbf_find_column(h, "array_id") == 0) cbf_find_row(h, array_id.c_str());
    if (check(cbf_find_column(h, "data"))) return -1;
    return 1;
}

struct cbf_array_parameters {
    unsigned int compression = 0;
    int id = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0, realarray = 0;
    size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
    const char *byteorder = nullptr;
};

int get_cbf_array_parameters(cbf_handle h, const std::string &array_id, cbf_array_parameters *p)
{
    if (seek_cbf_array_data(h, array_id) != 1) return -1;
    if (check(cbf_get_arrayparameters_wdims(h, &p->compression, &p->id, &p->elsize, &p->elsigned, &p->elunsigned,
                                            &p->nelem, &p->minelem, &p->maxelem, &p->realarray, &p->byteorder,
                                            &p->dimfast, &p->dimmid, &p->dimslow, &p->padding)))
        return -1;
    return 1;
}

// What CBFlib holds of the array's binary section (the handle at its data).
struct cbf_section_facts {
    long start = 0;               // the first byte of the data in the source
    size_t size = 0;              // the data's bytes
    bool digest_checked = false;  // its Content-MD5 checked against them
    char digest[64] = {};         // that Content-MD5 (Base64)
    FILE *stream = nullptr;       // the source's stream; null when held in memory
};

bool get_cbf_section_facts(cbf_handle h, cbf_section_facts *f)
{
    int type = 0, id = 0, checked = 0, elsize = 0, elsign = 0, real = 0;
    cbf_file *file = nullptr;
    size_t dimover = 0, dim1 = 0, dim2 = 0, dim3 = 0, padding = 0;
    unsigned int compression = 0;
    const char *byteorder = nullptr;
    if (!h || !h->node ||
        cbf_get_bintext(h->node, unsigned(h->row), &type, &id, &file, &f->start, &f->size, &checked, f->digest,
                        &elsize, &elsign, &real, &byteorder, &dimover, &dim1, &dim2, &dim3, &padding,
                        &compression))
        return false;
    f->digest[sizeof f->digest - 1] = '\0';
    f->digest_checked = checked != 0;
    f->stream = file ? file->stream : nullptr;
    return f->start >= 0;
}

// The number of whole byte-offset values (at most n) in the section's bytes,
// read from the source CBFlib parsed: the file, or the decompressed copy in
// memory.
size_t byte_offset_values_in_section(const cbf_section_facts &f, const std::vector<char> &memory, size_t n)
{
    const uint64_t start = uint64_t(f.start);
    if (!f.stream) {
        if (start > memory.size() || f.size > memory.size() - start) return 0;
        return count_byte_offset_values(reinterpret_cast<const unsigned char *>(memory.data()) + start, f.size, n);
    }
    const int fd = fileno(f.stream);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || start > uint64_t(st.st_size) || f.size > uint64_t(st.st_size) - start)
        return 0;
    std::vector<unsigned char> bytes(f.size);
    size_t done = 0;
    while (done < f.size) {
        const ssize_t got = pread(fd, bytes.data() + done, f.size - done, off_t(start + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        done += size_t(got);
    }
    return count_byte_offset_values(bytes.data(), f.size, n);
}

// The image's size: that of array_structure_list, else the array's own
// dimensions. For a record other than the two image records it must match the
// current image. 1 with n = width x height, or -1.
int settle_cbf_size(const image_record *rec, const cbf_array_parameters &p, int *width, int *height, size_t *n)
{
    if (*width == 0 || *height == 0) {
        *width = p.dimfast > size_t(INT32_MAX) ? INT32_MAX : int(p.dimfast);
        *height = p.dimmid > size_t(INT32_MAX) ? INT32_MAX : int(p.dimmid);
    }
    if (rec != &marimage && rec != &mar2 && int64_t(image_width) * image_height != int64_t(*width) * *height) {
        fprintf(stderr, "Error: different image sizes: %d x %d and %d x %d\n", image_width, image_height, *width,
                *height);
        return -1;
    }
    if (*width == 0 || *height == 0 || !checked_pixel_count(*width, *height, n)) {
        fprintf(stderr, "Error: Image size: %d x %d\n", *width, *height);
        return -1;
    }
    return 1;
}

// ---- The header values ---------------------------------------------------------------

// PILATUS and SLS files keep their geometry in "#" comment lines; others in
// the CIF categories.
void cbf_geometry(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (const char *conv = strstr(text, "_array_data.header_convention")) {
        const char *after = conv + strlen("_array_data.header_convention");
        if (find_in_prefix(after, "PILATUS", 16) || find_in_prefix(after, "SLS", 16)) {
            const int width = v->width, height = v->height;
            parse_pilatus_header(text, v);
            v->width = width;
            v->height = height;
            return;
        }
    }
    geometry_from_categories(h, text, v);
}

// ---- The pixels ------------------------------------------------------------------------

// The size in bytes of the elements asked of CBFlib: the array's own for
// integers of 1, 2 or 4 bytes (CBFlib converts an array to another element
// size only for some of its codecs: 16-bit packed data asked for as 4-byte
// elements came out as garbage), 4 for floats, 8 for anything wider.
size_t cbf_fetch_size(const cbf_array_parameters &p)
{
    if (p.elsize > 4) return 8;
    if (p.realarray) return 4;
    return p.elsize == 1 || p.elsize == 2 ? p.elsize : 4;
}

// Room for what CBFlib may write for the array, from room_for; null when
// there is none (reported).
void *cbf_work_buffer(const cbf_array_parameters &p, size_t n, uint64_t source_bytes, void *(*room_for)(size_t))
{
    // CBFlib's byte-offset (and nibble-offset) decoding goes on while data
    // remain, whatever count it is asked for; each value takes at least one
    // byte (half a byte), so room for as many values as the source has bytes
    // (twice as many) holds anything it can write.
    uint64_t room = p.nelem > n ? p.nelem : n;
    if (p.compression == CBF_BYTE_OFFSET || p.compression == CBF_NIBBLE_OFFSET) {
        const uint64_t most = p.compression == CBF_NIBBLE_OFFSET ? 2 * source_bytes : source_bytes;
        if (most > room) room = most;
    }
    // The elements arrive at their fetched size and are widened in place to
    // the image's 4-byte values: room for both.
    const size_t work_size = std::max(cbf_fetch_size(p), size_t(4));
    const size_t work_bytes = checked_bytes(int64_t(room > uint64_t(INT64_MAX / 8) ? 0 : room), work_size);
    void *work = work_bytes ? room_for(work_bytes) : nullptr;
    if (!work)
        fprintf(stderr, "memory allocation error (%llu bytes)\n", static_cast<unsigned long long>(room) * work_size);
    return work;
}

// The array's first n elements into work, cbf_fetch_size bytes each. 1, or -1.
int fetch_cbf_array(cbf_handle h, const cbf_array_parameters &p, void *work, size_t n)
{
    int id = p.id;
    size_t nread = 0;
    int fetch = 0;
    if (p.elsize > 4) {
        fprintf(stderr, "WARNING: elsize=%d VESK_TYPE=%d\n", int(p.elsize), 4);
        if (p.realarray)
            fetch = cbf_get_realarray(h, &id, work, 8, n, &nread);
        else
            fetch = cbf_get_integerarray(h, &id, work, 8, p.elsigned, n, &nread);
    } else if (p.realarray) {
        fetch = cbf_get_realarray(h, &id, work, 4, n, &nread);
    } else {
        fetch = cbf_get_integerarray(h, &id, work, cbf_fetch_size(p), p.elsigned, n, &nread);
    }
    if (fetch) report_cbflib_error(fetch);
    if (debug_mode) fprintf(stderr, "Read %d elements\n", int(nread));
    if (nread < n) {
        fprintf(stderr, "Error: CBF array ended after %zu of %zu pixels\n", nread, n);
        return -1;
    }
    return 1;
}

// Integer elements of 1 or 2 bytes widened in place to the image's values,
// with their own signedness (an unsigned 16-bit 65535 stays 65535), from the
// last to the first: each is read before its wider slot is written.
template <typename T> void widen_elements(void *work, size_t n)
{
    const T *in = static_cast<const T *>(work);
    int32_t *out = static_cast<int32_t *>(work);
    for (size_t i = n; i-- > 0;) out[i] = int32_t(in[i]);
}

void widen_cbf_elements(const cbf_array_parameters &p, void *work, size_t n)
{
    const size_t size = cbf_fetch_size(p);
    if (size == 1 && p.elsigned) widen_elements<int8_t>(work, n);
    if (size == 1 && !p.elsigned) widen_elements<uint8_t>(work, n);
    if (size == 2 && p.elsigned) widen_elements<int16_t>(work, n);
    if (size == 2 && !p.elsigned) widen_elements<uint16_t>(work, n);
}

// The values of the image, converted in place within the work buffer, with
// -iscale and -offset.
void convert_cbf_values(const cbf_array_parameters &p, void *work, size_t n)
{
    const bool scale = pixel_scaling_requested();
    const double is = pixel_iscale;
    const int off = pixel_offset;
    int32_t *out = static_cast<int32_t *>(work);
    if (p.elsize > 4) {
        const int64_t *wide = static_cast<const int64_t *>(work);
        for (size_t i = 0; i < n; i++) {  // each 8-byte element is read before its 4-byte slot is written
            double val;
            if (p.realarray) {
                memcpy(&val, &wide[i], sizeof val);
            } else {
                val = double(int32_t(uint32_t(uint64_t(wide[i]))));
            }
            out[i] = saturate_to_int32((off + val) * is);
        }
    } else if (p.realarray) {
        for (size_t i = n; i-- > 0;) {
            float f;
            memcpy(&f, &out[i], sizeof f);
            out[i] = scale ? saturate_to_int32(double(float(off) + f) * is) : saturate_to_int32(f);
        }
    } else {
        widen_cbf_elements(p, work, n);
        if (scale)
            for (size_t i = n; i-- > 0;) out[i] = saturate_to_int32((double(off) + out[i]) * is);
    }
}

// Whether the pixels are the viewer's to decode, and from the bytes of which
// digest.
struct cbf_verdict {
    bool by_viewer = false;
    char digest[32] = {};  // the Content-MD5 CBFlib checked the section's bytes against
};

// The CBFlib read proper: header values and width x height pixels, decoded
// into room_for(bytes), which the caller owns. Runs in the reading process
// (cbfwrap). When viewer_section describes the binary section the viewer
// decodes itself and CBFlib's array is that section, its digest checked, the
// pixels are left to the viewer (verdict). 1 or -1.
int cbflib_read(cbf_header_values *v, const char *name, const image_record *rec, const char *text,
                void *(*room_for)(size_t bytes), const cbf_own_section *viewer_section = nullptr,
                cbf_verdict *verdict = nullptr)
{
    cbf_handle_owner own;
    if (check(cbf_make_handle(&own.h))) {
        own.h = nullptr;
        return -1;
    }
    uint64_t source_bytes = 0;
    struct stat source {};
    if (parse_cbf_source(own, name, &source_bytes, &source) != 1) return -1;

    std::string array_id;
    int width = 0, height = 0;
    find_cbf_array(own.h, &array_id, &width, &height);
    cbf_array_parameters p;
    if (get_cbf_array_parameters(own.h, array_id, &p) != 1) return -1;
    size_t n = 0;
    if (settle_cbf_size(rec, p, &width, &height, &n) != 1) return -1;
    v->width = width;
    v->height = height;
    cbf_geometry(own.h, text, v);

    // Pixels. The element count of the binary section must be the image's
    // (or whole frames of a stack): a header whose dimensions disagree with
    // its data is refused.
    const bool whole_frames = p.dimslow > 1 && p.nelem % n == 0 && p.nelem / n == p.dimslow;
    if (p.nelem != n && !whole_frames) {
        fprintf(stderr, "Error: the CBF array holds %zu elements, not %d x %d pixels\n", p.nelem, width, height);
        return -1;
    }
    if (seek_cbf_array_data(own.h, array_id) != 1) return -1;
    cbf_section_facts facts;
    const bool have_facts = get_cbf_section_facts(own.h, &facts);
    if (viewer_section && verdict && source_bytes && have_facts && facts.digest_checked &&
        cbflib_array_is_own_section(*viewer_section, source, p.compression, p.elsize, p.realarray, p.nelem,
                                    p.dimfast, p.dimmid, width, height, uint64_t(facts.start), facts.size)) {
        // The viewer takes its pixels only from bytes of this digest.
        verdict->by_viewer = true;
        copy_bounded(verdict->digest, sizeof verdict->digest, facts.digest);
        return 1;
    }
    // A byte-offset stream that ends before the last pixel: CBFlib would
    // make up the missing values from the bytes behind the section.
    if ((p.compression & CBF_COMPRESSION_MASK) == CBF_BYTE_OFFSET && have_facts) {
        const size_t values = byte_offset_values_in_section(facts, own.buffer, n);
        if (values < n) {
            fprintf(stderr, "Error: the byte-offset data of %s end after %zu of %zu pixels\n", name, values, n);
            return -1;
        }
    }
    void *work = cbf_work_buffer(p, n, source_bytes, room_for);
    if (!work) return -1;
    if (fetch_cbf_array(own.h, p, work, n) != 1) return -1;
    convert_cbf_values(p, work, n);
    return 1;
}

// What the reading process hands back ahead of the pixels.
struct cbf_child_result {
    int err = -1;
    int pilatus12m = 0;
    int pixels_by_viewer = 0;  // the pixels are the viewer's own decode
    char checked_digest[32] = {};  // of the bytes the viewer may decode them from
    cbf_header_values values;
    uint64_t pixels = 0;
};
static_assert(sizeof(cbf_child_result) <= ISOLATED_RESULT_SIZE, "the result fits its area");

// How long the viewer waits for the reading process.
constexpr int CBF_CHILD_TIMEOUT_MS = 60000;

}  // namespace

void cbf_isolated_work(const isolated_work_job &job)
{
    cbf_child_result result;
    // The viewer's description of the section it decodes itself, if any
    // (read before the payload takes its place).
    cbf_own_section own;
    const bool described = job.input && job.input_length == sizeof own;
    if (described) memcpy(&own, job.input, sizeof own);
    cbf_verdict verdict;
    // The pixels are decoded straight into the shared memory.
    result.err = cbflib_read(&result.values, job.name, job.rec, job.text ? job.text : "", isolated_work_payload,
                             described ? &own : nullptr, &verdict);
    const bool by_viewer = verdict.by_viewer;
    result.pilatus12m = pilatus12m;
    result.pixels_by_viewer = by_viewer;
    memcpy(result.checked_digest, verdict.digest, sizeof result.checked_digest);
    if (result.err == 1 && !by_viewer) result.pixels = uint64_t(result.values.width) * uint64_t(result.values.height);
    unsigned char *out = isolated_work_result();
    if (out) memcpy(out, &result, sizeof result);
    // The handle is freed; a file CBFlib refused may have left it otherwise.
    if (result.err == 1) isolated_work_ended_cleanly();
}

namespace {

// The overload the header of the last full CBF read through CBFlib gave (0:
// none). While a file is checked the overload in use is the fresh start's,
// not the header's; the frames of a series share their detector's, so the
// next such file is expected to bring the last one's. (A mini-CBF's count
// cutoff says nothing of what a full CBF names.)
int last_header_overload = 0;

int expected_overload()
{
    return overload_fixed || last_header_overload == 0 ? overload_value : last_header_overload;
}

// The viewer's own decode of the section, run while the reading process parses.
struct own_decode {
    const char *name;
    const cbf_own_section *section;
    const image_record *rec;
    bool ahead;  // decoded meanwhile; otherwise only its bytes read meanwhile
    bool done;
};

// The section's bytes read while the reading process works, when the
// pixels are to be decoded only after its verdict.
void read_meanwhile(void *context)
{
    own_decode *d = static_cast<own_decode *>(context);
    read_own_cbf_section(d->name, *d->section);
}

void decode_meanwhile(void *context)
{
    own_decode *d = static_cast<own_decode *>(context);
    d->done = decode_own_cbf_section(d->name, *d->section);
    // The display's statistics of them, while the reading process still
    // checks the file; they count only once its verdict has let the pixels in.
    size_t n = 0;
    const int32_t *pixels = own_cbf_decoded_pixels(&n);
    if (!d->done || !pixels || !ahead_hooks.stage_pixel_statistics || !decoded_values_are_shown(d->rec)) return;
    ahead_hooks.stage_pixel_statistics(pixels, n);
    // And what the display makes of them, so that a good verdict leaves
    // little but the picture's way to the screen.
    if (ahead_hooks.stage_display_ahead)
        ahead_hooks.stage_display_ahead(pixels, d->section->width, d->section->height, expected_overload());
}

// One read in the reading process. section (or null) describes the section
// the viewer decodes itself, meanwhile (own not null) or after the answer.
// False after a message when no result came.
bool run_cbf_job(const char *name, const char *text, const image_record *rec, const cbf_own_section *section,
                 own_decode *own, cbf_child_result *result)
{
    isolated_job job;
    job.kind = isolated_kind::cbf_read;
    job.name = name;
    job.text = text;
    job.rec = rec;
    job.timeout_ms = CBF_CHILD_TIMEOUT_MS;
    if (section) {
        job.input = section;
        job.input_length = sizeof *section;
    }
    if (own) {
        job.meanwhile = own->ahead ? decode_meanwhile : read_meanwhile;
        job.meanwhile_context = own;
    }
    isolated_answer answer;
    if (!run_isolated(job, &answer)) {
        fprintf(stderr, "%s: cannot start the CBF reading process: %s\n", program_name, strerror(errno));
        return false;
    }
    if (!answer.ended_well || !isolated_result(result, sizeof *result)) {
        fprintf(stderr, "%s: CBFlib could not read %s (%s)\n", program_name, name,
                answer.why.empty() ? "no result" : answer.why.c_str());
        return false;
    }
    return true;
}

}  // namespace

void cbfwrap(int *err, cbf_header_values *v, const char *name, image_record *rec, const char *text)
{
    // CBFlib parses a damaged file without checking it (a binary section that
    // claims more bytes than the file holds makes it read through a null
    // pointer): it reads in a separate process, whose crash is a failed read.
    err[0] = -1;
    // What was made ahead of a verdict counts only when the verdict let those
    // very pixels in: it is forgotten otherwise (a refusal, or CBFlib's own
    // decode after all).
    bool ahead_taken = false;
    struct forget_unless_taken {
        const int *err;
        const bool *taken;
        ~forget_unless_taken()
        {
            if (*err == 1 && *taken) return;
            if (ahead_hooks.forget_frame_work) ahead_hooks.forget_frame_work();
        }
    } forget{err, &ahead_taken};
    struct stat st {};
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > CBF_FILE_LIMIT) {
        fprintf(stderr, "%s: %s is %lld bytes, more than the %llu of a CBF file read here\n", program_name, name,
                static_cast<long long>(st.st_size), CBF_FILE_LIMIT);
        return;
    }
    // A plain file whose one binary section is byte-offset 32-bit data is
    // decoded here, by the mini-CBF decoder, while CBFlib parses it (or
    // once it has, from the bytes read meanwhile, until the buffer for
    // decoding ahead is ready).
    cbf_own_section section;
    own_decode own{name, &section, rec, false, false};
    const bool ours = !cbf_decompressor_suffix(name) && find_own_cbf_section(name, &section);
    const bool ahead = ours && own_cbf_decode_ahead(section);
    own.ahead = ahead;
    // The buffer for decoding ahead next time is made ready after this read.
    struct warm_after {
        const cbf_own_section *section;
        ~warm_after()
        {
            if (section) warm_own_cbf_buffer(*section);
        }
    } warm{ours && !ahead ? &section : nullptr};
    cbf_child_result result;
    if (!run_cbf_job(name, text, rec, ours ? &section : nullptr, ours ? &own : nullptr, &result)) return;
    if (result.err == 1 && result.pixels_by_viewer) {
        // Only pixels decoded from the bytes CBFlib checked are taken: a file
        // rewritten in place while it was read is CBFlib's to decode.
        result.checked_digest[sizeof result.checked_digest - 1] = '\0';
        const char *digest = result.checked_digest;
        const int took = !ahead     ? decode_own_cbf_pixels_into(name, section, digest, rec)
                         : own.done ? take_own_cbf_pixels(rec, result.values.width, result.values.height, digest)
                                    : 0;
        if (took == -1) return;  // the record could not take the image (reported)
        ahead_taken = ahead && took == 1;
        // A section that did not decode as announced is CBFlib's to decode.
        if (took == 0 && !run_cbf_job(name, text, rec, nullptr, nullptr, &result)) return;
    }
    if (result.err == 1 && !result.pixels_by_viewer) {
        size_t n = 0;
        if (!checked_pixel_count(result.values.width, result.values.height, &n) || result.pixels != n) {
            fprintf(stderr, "%s: CBFlib could not read %s (a result of another size)\n", program_name, name);
            return;
        }
        if (prepare_record_pixels(rec, result.values.width, result.values.height, n, "cbf: marimage == mar2\n") != 1)
            return;  // the record could not take the image (reported)
        if (!isolated_payload(rec->data, n * sizeof(int32_t))) {
            rec->total_pixels_x = rec->total_pixels_y = 0;
            fprintf(stderr, "%s: CBFlib could not read %s (the pixels did not arrive)\n", program_name, name);
            return;
        }
    }
    if (result.pilatus12m) pilatus12m = 1;
    *v = result.values;
    err[0] = result.err;
}

int apply_cbf_header_values(const char *name, image_record *rec, const cbf_header_values &v)
{
    rec->total_pixels_x = v.width;
    rec->total_pixels_y = v.height;
    start_header_values(rec, true);
    header_values hv;
    hv.distance = float(v.distance < 2 ? v.distance * 1000 : v.distance);
    hv.wavelength = float(v.wavelength);
    hv.pixel_size = float(v.pixel_x);
    hv.pixel_size_y = float(v.pixel_y);
    hv.current_pixel_size = *hv.pixel_size;
    hv.two_theta = v.two_theta;
    if (v.beam_x != CBF_BEAM_NOT_GIVEN) hv.beam_x = v.beam_x;
    if (v.beam_y != CBF_BEAM_NOT_GIVEN) hv.beam_y = v.beam_y;
    if (v.overload != 0) hv.overload = v.overload;
    if (apply_header_values(hv, rec).beam) pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    rec->phi_start = float(v.phi_start);
    rec->phi_end = float(v.phi_end);
    rec->overflow_pixels = 0;
    if (int64_t(v.width) * v.height < 1) {
        fprintf(stderr, "%s: file %s is %d x %d pixels.\n", program_name, name, v.width, v.height);
        return -1;
    }
    return 1;
}

void swap_cbf_pixels(int *data, size_t n)
{
    apply_swap_options(data, n * 4);
}

int read_cbf_file(const char *name, image_record *rec, image_file *f)
{
    // The text header from the stream, then the whole file again by name
    // through CBFlib. A failed read keeps its header text for the Info window.
    char first_line[256] = {};
    const int header_ok = read_cbf_header(f, header_text, first_line);
    close_image_file(name, f);
    if (header_ok < 0 || read_cbf_image(name, rec, header_text) != 1) {
        copy_bounded(saved_header_text, HEADER_TEXT_SIZE, header_text);
        return -1;
    }
    return 1;
}

int read_cbf_image(const char *name, image_record *rec, char *text)
{
    cbf_header_values v;
    int err[1] = {-1};
    cbfwrap(err, &v, name, rec, text);
    if (debug_mode) fprintf(stderr, "cbfwrap: ierr[0] = %d\n", err[0]);
    if (err[0] != 1) return err[0];
    if (apply_cbf_header_values(name, rec, v) != 1) return -1;
    last_header_overload = v.overload;
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    swap_cbf_pixels(rec->data, size_t(v.width) * size_t(v.height));
    return 1;
}
