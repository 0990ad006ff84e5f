// The pixels of a CBF read through CBFlib, decoded by the program's own
// byte-offset decoder when the file's binary section is exactly what that
// decoder reads: CBFlib's decompression of byte-offset data costs many times
// the program's own, while its parse (with the digest check) and geometry
// stay CBFlib's, in the reading process.
//
// The viewer finds the section and tells the reading process what it found;
// it decodes while that process parses the file; the reading process answers
// whether CBFlib sees the same array. Only then are the pixels handed to the
// record. Anything else is decoded by CBFlib as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_identity.h"

struct image_record;
struct stat;

// What the viewer found in the file, as the reading process receives it.
struct cbf_own_section {
    uint32_t magic = 0;
    int32_t width = 0, height = 0;  // X-Binary-Size-Fastest- and -Second-Dimension
    int32_t is_signed = 0;          // signed or unsigned 32-bit integers
    uint64_t data_offset = 0;       // the first byte after the binary marker
    uint64_t data_size = 0;         // X-Binary-Size
    // The file read, so that both processes know they read the same one.
    file_identity file;
};
constexpr uint32_t CBF_OWN_SECTION_MAGIC = 0x63626f31;  // "cbo1"

// Reads the head of a plain CBF file and finds its binary section: true when
// the file holds exactly one, announced as byte-offset compressed signed or
// unsigned 32-bit little-endian integers with its size, both dimensions and
// its Content-MD5 (the pixels are taken only from bytes of the digest CBFlib
// checked), and lying wholly within the file.
bool find_own_cbf_section(const char *name, cbf_own_section *s);

// True when the section can be decoded ahead, into the reader's own buffer
// (made ready by warm_own_cbf_buffer), while the reading process parses the
// file; false means after its verdict, straight into the record.
bool own_cbf_decode_ahead(const cbf_own_section &s);
// Starts making the reader's own buffer ready for such a section, on another
// thread, unless it is: called once a read is over, so that its page faults
// slow no read down.
void warm_own_cbf_buffer(const cbf_own_section &s);

// Decodes the section found into the reader's own buffer: true when exactly
// width x height values came out of its bytes and the file is still the one
// found. Runs while the reading process parses the file.
bool decode_own_cbf_section(const char *name, const cbf_own_section &s);

// The pixels of the last good decode_own_cbf_section (their count into n),
// until they are taken; null when there are none.
const int32_t *own_cbf_decoded_pixels(size_t *n);

// The reading process's verdict: CBFlib's array is the one the viewer found
// (same file, byte-offset, 4-byte integer elements, the same element count and
// dimensions as the header values' width and height, its data at the same
// place and of the same size).
bool cbflib_array_is_own_section(const cbf_own_section &s, const struct stat &file, unsigned compression,
                                 size_t element_size, int real_array, size_t elements, size_t dim_fast,
                                 size_t dim_mid, int width, int height, uint64_t data_offset, uint64_t data_size);

// Hands the decoded pixels to the record (its buffer exchanged with the
// reader's, no copy), the -iscale/-offset transform applied when asked, when
// the bytes they were decoded from have the digest CBFlib checked (the file
// may have been rewritten in place since). 1; 0 when they were other bytes
// (CBFlib is to decode the file); -1 after the record's own refusal message
// (another size in a group).
int take_own_cbf_pixels(image_record *rec, int width, int height, const char *checked_digest);

// The other way's first half, while the reading process works: the section's
// bytes read into the reader's buffer (their first use of fresh memory paid
// in the wait), for decode_own_cbf_pixels_into. True when they were read.
bool read_own_cbf_section(const char *name, const cbf_own_section &s);

// The other way: the section decoded straight into the record once CBFlib has
// agreed (from the bytes read meanwhile when they are this section's), when
// the bytes have the digest CBFlib checked and hold every pixel; the record
// is left alone otherwise. 1; 0 when the bytes were other ones or did not
// decode as announced (CBFlib is to decode the file); -1 after the record's
// refusal.
int decode_own_cbf_pixels_into(const char *name, const cbf_own_section &s, const char *checked_digest,
                               image_record *rec);
