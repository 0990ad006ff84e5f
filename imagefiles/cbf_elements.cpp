// The elements of a CBF array as CBFlib gives them (integers of 1, 2 or 4
// bytes of either sign, 4- or 8-byte reals) made the image's 32-bit values.
// Runs in the reading process.
#include "imagefiles/cbf_read_steps.h"

#include "common/globals.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"

#include <cbf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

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

}  // namespace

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
        fprintf(stderr, "memory allocation error (%llu bytes)\n",
                static_cast<unsigned long long>(room) * work_size);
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
