// The reading process's side of a CBF read: CBFlib parses the whole file
// (or a decompressor's output held in memory), the array is found and
// checked, and its pixels are decoded into the shared memory, or left to the
// viewer when they are the section it decodes itself.
#include "imagefiles/cbf_read_steps.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"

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
        ("The number read cannot fit into the destination argument.\n"
         "        The destination has been set to the nearest value.\n"),
        "The requested number is not defined (e.g. 0/0).\n",
        "The requested functionality is not yet implemented.\n",
    };
    for (int bit = 0; bit < int(sizeof texts / sizeof texts[0]); bit++) {
        if (code & (1 << bit)) fprintf(stderr, " Warning, CBFlib error %d: %s", code, texts[bit]);
    }
}

// ---------------------------------------------------------------------------
// Source: a plain file, or a decompressor's output held in memory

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

struct cbf_handle_owner {
    cbf_handle h = nullptr;
    std::vector<char> buffer;          // decompressed file, lives as long as the handle
    bool holds_stream_buffer = false;  // its stream reads through the process's stream buffer
    ~cbf_handle_owner();
};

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
    if (cbflib_check(cbf_find_category(h, "array_data"))) return -1;
    if (!array_id.empty() && cbf_find_column(h, "array_id") == 0) cbf_find_row(h, array_id.c_str());
    if (cbflib_check(cbf_find_column(h, "data"))) return -1;
    return 1;
}

int get_cbf_array_parameters(cbf_handle h, const std::string &array_id, cbf_array_parameters *p)
{
    if (seek_cbf_array_data(h, array_id) != 1) return -1;
    if (cbflib_check(cbf_get_arrayparameters_wdims(
            h, &p->compression, &p->id, &p->elsize, &p->elsigned, &p->elunsigned, &p->nelem, &p->minelem,
            &p->maxelem, &p->realarray, &p->byteorder, &p->dimfast, &p->dimmid, &p->dimslow, &p->padding)))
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
    if (cbflib_check(cbf_make_handle(&own.h))) {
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
    if (result.err == 1 && !by_viewer)
        result.pixels = uint64_t(result.values.width) * uint64_t(result.values.height);
    unsigned char *out = isolated_work_result();
    if (out) memcpy(out, &result, sizeof result);
    // The handle is freed; a file CBFlib refused may have left it otherwise.
    if (result.err == 1) isolated_work_ended_cleanly();
}
