// The CBF codec: byte-offset decoding, the Content-MD5 digest and the test of
// a header's data announcement. Compiled on its own, outside the unity
// batches: there the compiler weighs the decoder's inlining against the whole
// unit, and the decoder ran a third slower.
#include "imagefiles/cbf_codec.h"

#include "common/bytes.h"

#include <cbf.h>
#include <cbf_codes.h>
#include <md5.h>

#include <cstring>

namespace {

// Decodes while the input and the output last. The fast loop reads a value
// without checking the bytes it takes while at least 15 remain (the longest
// form: the escape, 2, 4 and 8 bytes); the checked tail decodes the rest and
// stops before a form the data end inside.
inline void byte_offset_core(const unsigned char *src, size_t bytes, int32_t *out, size_t max_values,
                             size_t *in_pos, size_t *out_pos)
{
    size_t i = 0, k = 0;
    uint32_t v = 0;
    // Fast loop: at least 15 bytes left, so no escape can run past the data.
    if (bytes >= 15) {
        const size_t safe_end = bytes - 15;
        while (i <= safe_end && k < max_values) {
            int8_t d8 = int8_t(src[i]);
            if (d8 != -128) {
                v += uint32_t(int32_t(d8));
                out[k++] = int32_t(v);
                i += 1;
                continue;
            }
            int16_t d16 = load_le<int16_t>(src + i + 1);
            if (d16 != -32768) {
                v += uint32_t(int32_t(d16));
                out[k++] = int32_t(v);
                i += 3;
                continue;
            }
            int32_t d32 = load_le<int32_t>(src + i + 3);
            if (d32 != INT32_MIN) {
                v += uint32_t(d32);
                out[k++] = int32_t(v);
                i += 7;
                continue;
            }
            v += uint32_t(load_le<uint64_t>(src + i + 7));
            out[k++] = int32_t(v);
            i += 15;
        }
    }
    // Checked tail.
    while (i < bytes && k < max_values) {
        int8_t d8 = int8_t(src[i]);
        if (d8 != -128) {
            v += uint32_t(int32_t(d8));
            i += 1;
        } else {
            if (bytes - i < 3) break;
            int16_t d16 = load_le<int16_t>(src + i + 1);
            if (d16 != -32768) {
                v += uint32_t(int32_t(d16));
                i += 3;
            } else {
                if (bytes - i < 7) break;
                int32_t d32 = load_le<int32_t>(src + i + 3);
                if (d32 != INT32_MIN) {
                    v += uint32_t(d32);
                    i += 7;
                } else {
                    if (bytes - i < 15) break;
                    v += uint32_t(load_le<uint64_t>(src + i + 7));
                    i += 15;
                }
            }
        }
        out[k++] = int32_t(v);
    }
    *in_pos = i;
    *out_pos = k;
}

}  // namespace

size_t uncompress_byte_offset(const unsigned char *data, size_t bytes, int32_t *out, size_t max_values)
{
    size_t in = 0, k = 0;
    byte_offset_core(data, bytes, out, max_values, &in, &k);
    return k;
}

size_t uncompress_byte_offset_count(const unsigned char *data, size_t bytes, size_t count, int32_t *out,
                                    size_t *decoded)
{
    size_t in = 0, k = 0;
    byte_offset_core(data, bytes, out, count, &in, &k);
    if (decoded) *decoded = k;
    return in;
}

size_t count_byte_offset_values(const unsigned char *data, size_t bytes, size_t max_values)
{
    // Each form is 1, 3, 7 or 15 bytes: the escape bytes say which.
    size_t i = 0, k = 0;
    while (i < bytes && k < max_values) {
        size_t step = 1;
        if (data[i] == 0x80) {
            step = 3;
            if (bytes - i >= 3 && load_le<int16_t>(data + i + 1) == -32768) {
                step = 7;
                if (bytes - i >= 7 && load_le<int32_t>(data + i + 3) == INT32_MIN) step = 15;
            }
        }
        if (bytes - i < step) break;
        i += step;
        k++;
    }
    return k;
}

int compute_content_md5(const unsigned char *data, size_t length, char *out)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    while (length > 0) {
        unsigned int chunk = length > (1u << 30) ? (1u << 30) : unsigned(length);
        MD5Update(&ctx, const_cast<unsigned char *>(data), chunk);
        data += chunk;
        length -= chunk;
    }
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    cbf_md5digest_to64(out, digest);
    return 0;
}

bool announces_byte_offset_int32(const char *header)
{
    return strstr(header, "conversions=\"x-CBF_BYTE_OFFSET\"") &&
           (strstr(header, "X-Binary-Element-Type: \"signed 32-bit integer\"") ||
            strstr(header, "X-Binary-Element-Type: \"unsigned 32-bit integer\""));
}
