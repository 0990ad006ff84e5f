// CBF images through CBFlib, the viewer's side: the text-header scan both CBF
// readers use, the read handed to the reading process (cbf_isolated.cpp)
// while the viewer decodes a section it knows itself, and the values taken
// into the record.
#include "imagefiles/cbf.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/cbf_read_steps.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "imagefiles/readers.h"

#include <cbf.h>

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
        if (len == 2 && static_cast<unsigned char>(line[0]) == 0x0C &&
            static_cast<unsigned char>(line[1]) == 0x1A) {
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
// Source: a plain file, or a decompressor's output held in memory

const char *cbf_decompressor_suffix(const char *name) { return decompression_suffix(name); }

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
    // Said as every job of the reading process says how it ended.
    if (!answer.ended_well) {
        fprintf(stderr, "%s: %s.\n", program_name, isolated_failure_text(answer, "CBFlib", name).c_str());
        return false;
    }
    if (!isolated_result(result, sizeof *result)) {
        fprintf(stderr, "%s: CBFlib could not read %s (no result)\n", program_name, name);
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
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) > CBF_FILE_LIMIT) {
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
        if (prepare_record_pixels(rec, result.values.width, result.values.height, n, "cbf: marimage == mar2\n") !=
            1)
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

void swap_cbf_pixels(int *data, size_t n) { apply_swap_options(data, n * 4); }

int read_cbf_file(const char *name, image_record *rec, image_file *f)
{
    // The text header from the stream, then the whole file again by name
    // through CBFlib. A failed read leaves the header shown and printed that
    // of the image on screen (saved_header_text): a script asking for it
    // after an autoload gets the frame it sees.
    char first_line[256] = {};
    const int header_ok = read_cbf_header(f, header_text, first_line);
    close_image_file(name, f);
    if (header_ok < 0 || read_cbf_image(name, rec, header_text) != 1) return -1;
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
