// CBF images read through CBFlib, and what the mini-CBF reader shares with them:
// the text-header scan, the header values and their transfer into the record.
#pragma once

#include <cstddef>

struct image_record;
struct image_file;

constexpr size_t CBF_LINE_SIZE = 256;
constexpr double CBF_BEAM_NOT_GIVEN = -9999.0;

// Geometry of one CBF image, filled by cbfwrap or parse_pilatus_header.
struct cbf_header_values {
    int width = 0, height = 0, overload = 0;
    double wavelength = 0;            // Angstrom
    double distance = 0;              // mm, or metres when below 2
    double pixel_x = 0, pixel_y = 0;  // mm
    double gain = 0;
    double phi_start = 0, phi_end = 0, phi_step = 0;
    double beam_x = 0, beam_y = 0;  // pixels; CBF_BEAM_NOT_GIVEN when not given
    double two_theta = 0;           // degrees
};

// How the header scan ended, and so where the binary data start.
enum cbf_header_end {
    CBF_HEADER_IN_HEAD = 0,    // the MIME header ended within the head bytes (at head_end)
    CBF_HEADER_AT_DATA = 1,    // the 4-byte binary marker was just read: the stream is at the data
    CBF_HEADER_AT_BLANK = 2,   // stopped at the blank line ending the MIME header; the marker follows
    CBF_HEADER_TRUNCATED = 3,  // the text reached its 80000-character limit
    CBF_HEADER_EOF = 4,        // the stream ended first
    CBF_HEADER_NOT_TEXT = 5    // a zero byte where the text header should be: no CBF
};

struct cbf_header_scan {
    int end = CBF_HEADER_EOF;
    size_t head_end = 0;  // CBF_HEADER_IN_HEAD: offset in head just after the blank line
    size_t line_len = 0;  // bytes in the line buffer
};

// The CBF text header (from the file's first byte to the end of the MIME
// header) into text (80000 characters); the last line read stays in line
// (CBF_LINE_SIZE bytes). Returns how the scan ended (cbf_header_end).
int scan_cbf_header(image_file *f, char *text, char *line, cbf_header_scan *scan);

// Where `word` lies wholly within the first n characters of text, else null.
const char *find_in_prefix(const char *text, const char *word, size_t n);

// One warning line per bit of a CBFlib error code.
void report_cbflib_error(int code);

// Largest file CBFlib is asked to read: its parse reads the whole file, and
// the decompressed form of a compressed one is held to the same size.
constexpr unsigned long long CBF_FILE_LIMIT = 1ull << 31;

// Reads the CBF by name through CBFlib: header values and pixels.
// err[0] becomes 1 on success, -1 on failure.
void cbfwrap(int *err, cbf_header_values *values, const char *name, image_record *rec, const char *text);

// The reading process's part of cbfwrap.
struct isolated_work_job;
void cbf_isolated_work(const isolated_work_job &job);

// The header values into the record and the current image values, honouring
// the fixed options. 1, or -1 (with the message) for an empty image.
int apply_cbf_header_values(const char *name, image_record *rec, const cbf_header_values &values);

// -swap, -swaw and -swadw on the n 32-bit pixels.
void swap_cbf_pixels(int *data, size_t n);

// The suffix of a compressed name (".gz" ...) that selects a decompressor, or null.
const char *cbf_decompressor_suffix(const char *name);
