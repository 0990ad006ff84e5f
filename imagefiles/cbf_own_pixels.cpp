// CBF pixels decoded by the program's own byte-offset decoder: see
// cbf_own_pixels.h.
#include "imagefiles/cbf_own_pixels.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/threads.h"
#include "imagefiles/image_store.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/detector_io.h"

#include <cbf.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>

namespace {

const char SECTION[] = "--CIF-BINARY-FORMAT-SECTION--";
const char CANONICAL_SECTION[] = "START OF BINARY SECTION";
// The text ahead of the section and the text behind it that are looked at:
// a file whose section lies further in, or with more behind it, goes to
// CBFlib whole.
constexpr size_t HEAD_LIMIT = 256 * 1024;
constexpr size_t TAIL_LIMIT = 64 * 1024;

// Grow-only buffers of the reader: the compressed bytes, and the decoded
// pixels until the record takes them (then the record's old buffer).
byte_buffer own_compressed;
pixel_buffer own_decoded;
size_t decoded_values = 0;  // pixels of the last good decode

// The first use of fresh memory costs far more than the decode itself (a
// page fault each 4 KiB, dear on a virtual machine, and slower still while
// another thread of the process faults too): the decoded-pixel buffer is
// made ready on another thread once a read is over, away from any read, and
// until it is, the pixels are decoded straight into the record once CBFlib
// has agreed. The thread touches only its own block, handed over when joined
// (by the read that takes it, or by the program's ending, stop_own_threads,
// before exit gives the block back). A plain joinable thread, never
// destroyed, as digest_thread below.
std::atomic<bool> warming{false}, warmed{false};
pixel_buffer warm_block;
std::thread &warmer = *new std::thread;

void stop_own_threads();

CONTEXT_ENTRY(warming_thread);
void warm_decoded_block(size_t n)
{
    if (warm_block.reserve(n)) memset(warm_block.data(), 0, n * sizeof(int32_t));
    warmed = true;
}

void finish_warming() { join_thread(warmer); }

void start_warming(size_t n)
{
    if (warming) return;
    finish_warming();
    warming = true;
    warmed = false;
    at_program_end(stop_own_threads);
    if (!start_thread(&warmer, [n] { warm_decoded_block(n); }))
        warming = false;  // no thread: the reads go on the other way
}

// True when the decoded-pixel buffer holds n pixels and has been used;
// otherwise the read goes the other way.
bool staging_ready(size_t n)
{
    if (own_decoded.capacity() >= n) return true;
    // The image store's spare (the last image's buffer, used before) serves
    // when it is large enough: the pixels then take no buffer besides it.
    if (!own_decoded) {
        own_decoded = take_spare_pixels();
        if (own_decoded.capacity() >= n) return true;
    }
    if (warming && warmed) {
        finish_warming();  // its last step is done: it ends at once
        warming = false;
        if (warm_block.capacity() >= n) own_decoded = std::move(warm_block);
        warm_block.release();
        if (own_decoded.capacity() >= n) return true;
    }
    return false;
}

bool read_at(int fd, void *out, size_t n, uint64_t at)
{
    unsigned char *p = static_cast<unsigned char *>(out);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, p + done, n - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

struct fd_owner {
    int fd;
    ~fd_owner()
    {
        if (fd >= 0) close(fd);
    }
};

// The value after "key:" within [from, to), the key found without regard
// to case at the start of a line; null when absent.
const char *mime_value(const char *from, const char *to, const char *key)
{
    const size_t kl = strlen(key);
    for (const char *p = from; p + kl < to; p++) {
        if ((p == from || p[-1] == '\n') && strncasecmp(p, key, kl) == 0) {
            p += kl;
            while (p < to && (*p == ' ' || *p == '\t')) p++;
            return p;
        }
    }
    return nullptr;
}

// A positive decimal number after key, or 0.
uint64_t mime_number(const char *from, const char *to, const char *key)
{
    const char *v = mime_value(from, to, key);
    if (!v) return 0;
    uint64_t n = 0;
    int digits = 0;
    for (; v < to && *v >= '0' && *v <= '9' && digits < 18; v++, digits++) n = n * 10 + uint64_t(*v - '0');
    return digits && (v == to || *v == '\r' || *v == '\n' || *v == ' ') ? n : 0;
}

bool mime_is(const char *from, const char *to, const char *key, const char *value)
{
    const char *v = mime_value(from, to, key);
    const size_t vl = strlen(value);
    return v && v + vl <= to && strncasecmp(v, value, vl) == 0;
}

bool contains(const char *from, size_t n, const char *what)
{
    return memmem(from, n, what, strlen(what)) != nullptr;
}

// The MIME header's announcements into s; false when anything is not what
// the decoder reads.
bool section_from_mime(const char *mime, const char *end, cbf_own_section *s)
{
    if (!contains(mime, size_t(end - mime), "conversions=\"x-CBF_BYTE_OFFSET\"")) return false;
    if (!mime_is(mime, end, "Content-Transfer-Encoding:", "BINARY")) return false;
    if (mime_is(mime, end, "X-Binary-Element-Type:", "\"signed 32-bit integer\""))
        s->is_signed = 1;
    else if (!mime_is(mime, end, "X-Binary-Element-Type:", "\"unsigned 32-bit integer\""))
        return false;
    if (mime_value(mime, end, "X-Binary-Element-Byte-Order:") &&
        !mime_is(mime, end, "X-Binary-Element-Byte-Order:", "LITTLE_ENDIAN"))
        return false;
    const uint64_t w = mime_number(mime, end, "X-Binary-Size-Fastest-Dimension:");
    const uint64_t h = mime_number(mime, end, "X-Binary-Size-Second-Dimension:");
    if (mime_value(mime, end, "X-Binary-Size-Third-Dimension:") &&
        mime_number(mime, end, "X-Binary-Size-Third-Dimension:") != 1)
        return false;
    size_t n = 0;
    if (w == 0 || h == 0 || w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX) ||
        !checked_pixel_count(int64_t(w), int64_t(h), &n))
        return false;
    if (mime_value(mime, end, "X-Binary-Number-of-Elements:") &&
        mime_number(mime, end, "X-Binary-Number-of-Elements:") != n)
        return false;
    // Pixels are taken only from bytes whose digest CBFlib checked.
    if (!mime_value(mime, end, "Content-MD5:")) return false;
    s->width = int32_t(w);
    s->height = int32_t(h);
    s->data_size = mime_number(mime, end, "X-Binary-Size:");
    // Every value takes at least one byte.
    return s->data_size >= n;
}

// Only the terminator of this section may follow it: no second binary
// section, of either encoding.
bool nothing_binary_behind(int fd, const cbf_own_section &s)
{
    const uint64_t from = s.data_offset + s.data_size;
    const uint64_t n = uint64_t(s.file.size) - from;
    if (n > TAIL_LIMIT) return false;
    char tail[TAIL_LIMIT];
    if (n && !read_at(fd, tail, size_t(n), from)) return false;
    if (contains(tail, size_t(n), CANONICAL_SECTION)) return false;
    const char *first = static_cast<const char *>(memmem(tail, size_t(n), SECTION, sizeof SECTION - 1));
    if (!first) return true;
    const char *after = first + sizeof SECTION - 1;
    if (after + 2 > tail + n || after[0] != '-' || after[1] != '-') return false;
    return !contains(after, size_t(tail + n - after), SECTION);
}

// The -iscale/-offset transform of the CBFlib path, when asked for.
void scale_own_pixels(int32_t *v, size_t n)
{
    if (!pixel_scaling_requested()) return;
    const double is = pixel_iscale;
    const int off = pixel_offset;
    for (size_t i = 0; i < n; i++) v[i] = saturate_to_int32((double(off) + v[i]) * is);
}

size_t section_pixels(const cbf_own_section &s)
{
    return s.magic == CBF_OWN_SECTION_MAGIC ? size_t(s.width) * size_t(s.height) : 0;
}

// The section whose bytes the compressed buffer holds (magic 0: none), the
// digest of those bytes, and how many whole values they hold (counted when
// first asked: SIZE_MAX until then).
cbf_own_section bytes_held;
char held_digest[32] = {};
size_t held_values = SIZE_MAX;
// The digest of the bytes the last good decode_own_cbf_section decoded;
// while decoded_digest_pending, it is still being made into held_digest.
char decoded_digest[32] = {};
bool decoded_digest_pending = false;

// The held bytes' digest is made on a thread of its own while they are
// decoded (in one pass behind the other it cost as much as the decode). The
// thread only reads the compressed buffer and writes held_digest; both are
// touched here again only after finish_held_digest has joined it, and the
// program's ending joins it (stop_own_threads) before exit gives the buffer
// back. A plain joinable thread, never destroyed: static destruction must
// not meet it joinable (a destroyed joinable std::thread ends the process
// with an abort). A reading process forked from the viewer meanwhile has a
// copy of digest_thread but not the thread: it never calls into the digest
// (its work is CBFlib's parse of the file, cbf_isolated_work, and it ends
// with _exit), and the ending's steps are its parent's, so it never joins
// what it does not have.
std::thread &digest_thread = *new std::thread;
size_t digest_length = 0;

CONTEXT_ENTRY(digest_thread);
void make_held_digest() { compute_content_md5(own_compressed.data(), digest_length, held_digest); }

void finish_held_digest() { join_thread(digest_thread); }

void start_held_digest(size_t length)
{
    finish_held_digest();
    digest_length = length;
    held_digest[0] = '\0';
    at_program_end(stop_own_threads);
    if (!start_thread(&digest_thread, make_held_digest)) make_held_digest();
}

// The program's ending: both threads are short (a pass over one frame's
// bytes), so they are waited for, not stopped.
void stop_own_threads()
{
    finish_held_digest();
    finish_warming();
}

// The digest of the last decode, once it is made.
const char *last_decoded_digest()
{
    if (decoded_digest_pending) {
        finish_held_digest();
        memcpy(decoded_digest, held_digest, sizeof decoded_digest);
        decoded_digest_pending = false;
    }
    return decoded_digest;
}

bool same_section(const cbf_own_section &a, const cbf_own_section &b)
{
    return a.magic == CBF_OWN_SECTION_MAGIC && b.magic == CBF_OWN_SECTION_MAGIC && a.file.same_contents(b.file) &&
           a.data_offset == b.data_offset && a.data_size == b.data_size;
}

// Reads the section's bytes into the compressed buffer: true when they are
// there, from the file the section was found in.
bool read_section(const char *name, const cbf_own_section &s)
{
    // The buffer and the digest are about to change: the last decode's
    // digest is settled first.
    last_decoded_digest();
    finish_held_digest();
    bytes_held = cbf_own_section();
    fd_owner f{open(name, O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return false;
    if (!identity_from_stat(st).same_contents(s.file)) return false;
    if (own_compressed.capacity() < s.data_size) {
        // Grown with room to spare: the next frame's section is often a
        // little larger, and pages used before cost far less than fresh ones.
        const size_t want = size_t(s.data_size), room = want > SIZE_MAX / 9 * 8 ? want : want + want / 8;
        if (!own_compressed.reserve(room)) return false;
    }
    if (!read_at(f.fd, own_compressed.data(), size_t(s.data_size), s.data_offset)) return false;
    // The file's identity does not change when it is rewritten in place
    // within one tick of its clock: what these bytes are is their digest.
    start_held_digest(size_t(s.data_size));
    held_values = SIZE_MAX;
    bytes_held = s;
    return true;
}

// The section's bytes, held or read now, are those CBFlib checked (of its
// digest) and hold all n values.
bool held_bytes_pass(const char *name, const cbf_own_section &s, const char *checked_digest, size_t n)
{
    if (!same_section(bytes_held, s) && !read_section(name, s)) return false;
    finish_held_digest();
    if (!checked_digest || strcmp(held_digest, checked_digest) != 0) return false;
    if (held_values == SIZE_MAX)
        held_values = count_byte_offset_values(own_compressed.data(), size_t(s.data_size), n);
    return held_values >= n;
}

// Decodes the section into out (n pixels), from the bytes read ahead when
// they are this section's: true when exactly n values came out and the
// file is still the one found.
bool decode_section_into(const char *name, const cbf_own_section &s, int32_t *out, size_t n)
{
    if (!same_section(bytes_held, s) && !read_section(name, s)) return false;
    bytes_held = cbf_own_section();  // used once: the next read reads afresh
    size_t values = 0;
    uncompress_byte_offset_count(own_compressed.data(), size_t(s.data_size), n, out, &values);
    return values == n;
}

}  // namespace

bool own_cbf_decode_ahead(const cbf_own_section &s)
{
    return section_pixels(s) > 0 && staging_ready(section_pixels(s));
}

void warm_own_cbf_buffer(const cbf_own_section &s)
{
    const size_t n = section_pixels(s);
    if (n > 0 && !staging_ready(n)) start_warming(n);
}

bool read_own_cbf_section(const char *name, const cbf_own_section &s)
{
    return section_pixels(s) > 0 && read_section(name, s);
}

bool decode_own_cbf_section(const char *name, const cbf_own_section &s)
{
    decoded_values = 0;
    bytes_held = cbf_own_section();  // bytes of an earlier load are not this one's
    const size_t n = section_pixels(s);
    if (n == 0 || own_decoded.capacity() < n || !decode_section_into(name, s, own_decoded.data(), n)) return false;
    decoded_values = n;
    decoded_digest_pending = true;
    return true;
}

const int32_t *own_cbf_decoded_pixels(size_t *n)
{
    *n = own_decoded && decoded_values ? decoded_values : 0;
    return *n ? own_decoded.data() : nullptr;
}

bool find_own_cbf_section(const char *name, cbf_own_section *s)
{
    *s = cbf_own_section();
    fd_owner f{open(name, O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    s->file = identity_from_stat(st);
    const uint64_t file_size = uint64_t(s->file.size);
    static char head[HEAD_LIMIT + 1];
    const size_t n = file_size < HEAD_LIMIT ? size_t(file_size) : HEAD_LIMIT;
    if (!read_at(f.fd, head, n, 0)) return false;
    head[n] = '\0';

    // The first section, at the start of a line, with no other binary
    // encoding ahead of it.
    const char *sec = nullptr;
    for (const char *p = head;
         (p = static_cast<const char *>(memmem(p, size_t(head + n - p), SECTION, sizeof SECTION - 1))); p++) {
        if (p == head || p[-1] == '\n') {
            sec = p;
            break;
        }
    }
    if (!sec || contains(head, size_t(sec - head), CANONICAL_SECTION)) return false;
    // The MIME header ends at its blank line; the marker follows it.
    const char *crlf = static_cast<const char *>(memmem(sec, size_t(head + n - sec), "\r\n\r\n", 4));
    const char *lf = static_cast<const char *>(memmem(sec, size_t(head + n - sec), "\n\n", 2));
    const char *blank = crlf && (!lf || crlf < lf) ? crlf : lf;
    if (!blank) return false;
    const char *mime_end = blank + (blank == crlf ? 4 : 2);
    if (size_t(head + n - mime_end) < 4 || memcmp(mime_end, CBF_BINARY_MARKER, 4) != 0) return false;
    if (!section_from_mime(sec, mime_end, s)) return false;
    s->data_offset = uint64_t(mime_end + 4 - head);
    if (s->data_offset > file_size || s->data_size > file_size - s->data_offset) return false;
    if (!nothing_binary_behind(f.fd, *s)) return false;
    s->magic = CBF_OWN_SECTION_MAGIC;
    return true;
}

bool cbflib_array_is_own_section(const cbf_own_section &s, const struct stat &file, unsigned compression,
                                 size_t element_size, int real_array, size_t elements, size_t dim_fast,
                                 size_t dim_mid, int width, int height, uint64_t data_offset, uint64_t data_size)
{
    if (s.magic != CBF_OWN_SECTION_MAGIC) return false;
    const size_t n = size_t(s.width) * size_t(s.height);
    return identity_from_stat(file).same_contents(s.file) && compression == CBF_BYTE_OFFSET && element_size == 4 &&
           !real_array && elements == n && dim_fast == size_t(s.width) && dim_mid == size_t(s.height) &&
           width == s.width && height == s.height && data_offset == s.data_offset && data_size == s.data_size;
}

int take_own_cbf_pixels(image_record *rec, int width, int height, const char *checked_digest)
{
    const size_t n = size_t(width) * size_t(height);
    if (!own_decoded || decoded_values != n) return -1;
    if (!checked_digest || strcmp(last_decoded_digest(), checked_digest) != 0) {
        decoded_values = 0;
        return 0;
    }
    // The group member's size check and the unsubtracted copy, as for any
    // reader; the decoded pixels then become the record's by an exchange.
    if (check_record_pixels(rec, width, height, "cbf: marimage == mar2\n") != 1) return -1;
    if (!exchange_record_data(rec, &own_decoded)) {
        if (alloc_record_data(rec, n) != 1 || !rec->data) return -1;
        memcpy(rec->data, own_decoded.data(), n * sizeof(int32_t));
    }
    decoded_values = 0;
    scale_own_pixels(rec->data, n);
    return 1;
}

int decode_own_cbf_pixels_into(const char *name, const cbf_own_section &s, const char *checked_digest,
                               image_record *rec)
{
    const size_t n = section_pixels(s);
    if (n == 0 || !held_bytes_pass(name, s, checked_digest, n)) return 0;
    if (prepare_record_pixels(rec, s.width, s.height, n, "cbf: marimage == mar2\n") != 1) return -1;
    if (!decode_section_into(name, s, rec->data, n)) return 0;
    scale_own_pixels(rec->data, n);
    return 1;
}
