// The decode filters for LZ4, bitshuffle-LZ4 and LZF chunks, registered with
// HDF5 so that files compressed by the detectors' writers read without any
// plugin, and the checks that every chunk HDF5 decodes comes out whole. The
// library only reads, so the filters only decode; writing through them fails
// cleanly.
#include "imagefiles/hdf5_filters.h"

#include "imagefiles/hdf5_chunks.h"

#include <hdf5.h>
#include <lz4.h>
#include <lzf.h>
#include <zlib.h>

#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESK_HAVE_AVX2_PATH 1
#endif

int hdf5_filters_registered = 0;

namespace {

// Largest chunk a filter decodes: HDF5 chunks are below 4 GiB.
constexpr uint64_t MAX_CHUNK_BYTES = uint64_t(1) << 32;

uint64_t read_be64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

uint32_t read_be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bitshuffle's default block: 8192 bytes of elements, a multiple of 8, at least 128.
size_t bshuf_default_block_size(size_t elem_size)
{
    size_t b = 8192 / elem_size;
    b = (b / 8) * 8;
    return b < 128 ? 128 : b;
}

// Undoes the bit transpose for the columns (groups of 8 elements) from g_start on.
void unshuffle_columns_scalar(const unsigned char *in, unsigned char *out, size_t n,
                              size_t elem_size, size_t g_start)
{
    const size_t cols = n / 8;
    for (size_t j = 0; j < elem_size; j++) {
        const unsigned char *rows = in + j * 8 * cols;
        for (size_t g = g_start; g < cols; g++) {
            // The 8 bit planes of byte j for elements 8g..8g+7, as one 8 × 8 bit matrix.
            uint64_t x = 0;
            for (int k = 0; k < 8; k++) x |= uint64_t(rows[k * cols + g]) << (8 * k);
            // Transpose the 8 × 8 bit matrix: byte k bit m -> byte m bit k.
            uint64_t t;
            t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
            x = x ^ t ^ (t << 7);
            t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
            x = x ^ t ^ (t << 14);
            t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
            x = x ^ t ^ (t << 28);
            unsigned char *o = out + (8 * g) * elem_size + j;
            for (int m = 0; m < 8; m++) o[m * elem_size] = static_cast<unsigned char>(x >> (8 * m));
        }
    }
}

#if defined(__SSE2__)
// 16 × 16 byte transpose: four rounds of interleaving halves.
inline void transpose16x16(__m128i v[16])
{
    __m128i t[16];
    for (int round = 0; round < 2; round++) {
        for (int k = 0; k < 8; k++) {
            t[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
        }
        for (int k = 0; k < 8; k++) {
            v[2 * k] = _mm_unpacklo_epi8(t[k], t[k + 8]);
            v[2 * k + 1] = _mm_unpackhi_epi8(t[k], t[k + 8]);
        }
    }
}

// Elements of E bytes (E even): sixteen bit rows at a time give two bytes of each
// element, one movemask per element and row pair.
template <int E>
void unshuffle_sse2(const unsigned char *in, unsigned char *out, size_t n)
{
    constexpr int PAIRS = E / 2;
    const size_t cols = n / 8;
    const size_t tiled = cols - cols % 16;
    __m128i tile[PAIRS][16];
    for (size_t g0 = 0; g0 < tiled; g0 += 16) {
        for (int p = 0; p < PAIRS; p++) {
            const unsigned char *rows = in + size_t(16 * p) * cols + g0;
            for (int i = 0; i < 16; i++)
                tile[p][i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + i * cols));
            transpose16x16(tile[p]);
        }
        for (int c = 0; c < 16; c++) {
            __m128i x[PAIRS];
            for (int p = 0; p < PAIRS; p++) x[p] = tile[p][c];
            unsigned char *o = out + (8 * (g0 + c)) * E;
            for (int m = 7; m >= 0; m--) {
                uint64_t word = 0;
                for (int p = 0; p < PAIRS; p++) {
                    word |= uint64_t(uint16_t(_mm_movemask_epi8(x[p]))) << (16 * p);
                    x[p] = _mm_slli_epi16(x[p], 1);
                }
                memcpy(o + m * E, &word, E);  // little-endian: the low bytes first
            }
        }
    }
    if (tiled < cols) unshuffle_columns_scalar(in, out, n, E, tiled);
}
#endif

#if defined(VESK_HAVE_AVX2_PATH)
// The same with 256-bit registers, chosen at run time: each 128-bit lane
// transposes its own 16 columns, so one movemask serves two elements.
__attribute__((target("avx2"))) inline void transpose16x16_avx2(__m256i v[16])
{
    __m256i t[16];
    for (int round = 0; round < 2; round++) {
        for (int k = 0; k < 8; k++) {
            t[2 * k] = _mm256_unpacklo_epi8(v[k], v[k + 8]);
            t[2 * k + 1] = _mm256_unpackhi_epi8(v[k], v[k + 8]);
        }
        for (int k = 0; k < 8; k++) {
            v[2 * k] = _mm256_unpacklo_epi8(t[k], t[k + 8]);
            v[2 * k + 1] = _mm256_unpackhi_epi8(t[k], t[k + 8]);
        }
    }
}

template <int E>
__attribute__((target("avx2"))) void unshuffle_avx2(const unsigned char *in, unsigned char *out, size_t n)
{
    constexpr int PAIRS = E / 2;
    const size_t cols = n / 8;
    const size_t tiled = cols - cols % 32;
    __m256i tile[PAIRS][16];
    for (size_t g0 = 0; g0 < tiled; g0 += 32) {
        for (int p = 0; p < PAIRS; p++) {
            const unsigned char *rows = in + size_t(16 * p) * cols + g0;
            for (int i = 0; i < 16; i++)
                tile[p][i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + i * cols));
            transpose16x16_avx2(tile[p]);
        }
        for (int c = 0; c < 16; c++) {
            __m256i x[PAIRS];
            bool zero[PAIRS];
            for (int p = 0; p < PAIRS; p++) {
                x[p] = tile[p][c];
                // High bit rows of counting data are mostly empty: no movemask needed.
                zero[p] = _mm256_testz_si256(x[p], x[p]);
            }
            unsigned char *lo = out + (8 * (g0 + c)) * E;       // lane 0: column g0 + c
            unsigned char *hi = out + (8 * (g0 + 16 + c)) * E;  // lane 1: column g0 + 16 + c
            for (int m = 7; m >= 0; m--) {
                uint64_t w0 = 0, w1 = 0;
                for (int p = 0; p < PAIRS; p++) {
                    if (zero[p]) continue;
                    const uint32_t mask = uint32_t(_mm256_movemask_epi8(x[p]));
                    w0 |= uint64_t(mask & 0xffffu) << (16 * p);
                    w1 |= uint64_t(mask >> 16) << (16 * p);
                    x[p] = _mm256_slli_epi16(x[p], 1);
                }
                memcpy(lo + m * E, &w0, E);
                memcpy(hi + m * E, &w1, E);
            }
        }
    }
    if (tiled < cols) {
        // The rest of the columns: the SSE2 form works on whole tiles of 16, the
        // scalar form on what is left.
        unshuffle_columns_scalar(in, out, n, E, tiled);
    }
}

bool cpu_has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

void bitunshuffle_block_reference(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size)
{
    const size_t cols = n / 8;
    for (size_t e = 0; e < n; e++)
        for (size_t j = 0; j < elem_size; j++) {
            unsigned v = 0;
            for (size_t k = 0; k < 8; k++) v |= ((in[(8 * j + k) * cols + e / 8] >> (e % 8)) & 1u) << k;
            out[e * elem_size + j] = static_cast<unsigned char>(v);
        }
}

void bitshuffle_block_reference(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size)
{
    const size_t cols = n / 8;
    memset(out, 0, n * elem_size);
    for (size_t e = 0; e < n; e++)
        for (size_t j = 0; j < elem_size; j++)
            for (size_t k = 0; k < 8; k++)
                if ((in[e * elem_size + j] >> k) & 1u)
                    out[(8 * j + k) * cols + e / 8] |= static_cast<unsigned char>(1u << (e % 8));
}

void bitunshuffle_block(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size)
{
#if defined(VESK_HAVE_AVX2_PATH)
    if (cpu_has_avx2() && n >= 256) {
        switch (elem_size) {
        case 2: unshuffle_avx2<2>(in, out, n); return;
        case 4: unshuffle_avx2<4>(in, out, n); return;
        case 8: unshuffle_avx2<8>(in, out, n); return;
        default: break;
        }
    }
#endif
#if defined(__SSE2__)
    switch (elem_size) {
    case 2: unshuffle_sse2<2>(in, out, n); return;
    case 4: unshuffle_sse2<4>(in, out, n); return;
    case 8: unshuffle_sse2<8>(in, out, n); return;
    default: break;
    }
#endif
    unshuffle_columns_scalar(in, out, n, elem_size, 0);
}

uint64_t lz4_frame_declared_size(const unsigned char *in, size_t in_len)
{
    if (!in || in_len < 12) return 0;
    return read_be64(in);
}

int64_t lz4_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap)
{
    if (!in || in_len < 12) return -1;
    const uint64_t total = read_be64(in);
    uint64_t block = read_be32(in + 8);
    if (total > out_cap || total > MAX_CHUNK_BYTES) return -1;
    if (total == 0) return 0;
    if (block == 0) return -1;
    if (block > total) block = total;
    size_t pos = 12;
    uint64_t done = 0;
    while (done < total) {
        if (in_len - pos < 4) return -1;
        const uint64_t csize = read_be32(in + pos);
        pos += 4;
        const uint64_t want = (total - done < block) ? total - done : block;
        if (csize > in_len - pos || want > INT_MAX) return -1;
        if (csize == want) {
            memcpy(out + done, in + pos, want);  // a block that would not shrink is stored raw
        } else {
            const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in + pos),
                                                reinterpret_cast<char *>(out + done), int(csize), int(want));
            if (got < 0 || uint64_t(got) != want) return -1;
        }
        pos += csize;
        done += want;
    }
    return int64_t(total);
}

int64_t bitshuffle_chunk_decode(const unsigned char *in, size_t in_len, size_t elem_size,
                                unsigned compression, size_t block_size, unsigned char *out,
                                size_t out_cap)
{
    if (!in || elem_size == 0 || elem_size > 256) return -1;
    if (compression != BSHUF_COMPRESS_LZ4 && compression != BSHUF_COMPRESS_NONE) return -1;
    uint64_t total;
    size_t pos;
    if (compression == BSHUF_COMPRESS_LZ4) {
        if (in_len < 12) return -1;
        total = read_be64(in);
        const uint32_t block_bytes = read_be32(in + 8);
        if (block_bytes % elem_size != 0) return -1;
        // A block size of 0 is bitshuffle's own default, as its library reads it.
        block_size = block_bytes ? block_bytes / elem_size : bshuf_default_block_size(elem_size);
        pos = 12;
    } else {
        total = in_len;
        if (block_size == 0) block_size = bshuf_default_block_size(elem_size);
        pos = 0;
    }
    if (total > out_cap || total > MAX_CHUNK_BYTES || total % elem_size != 0) return -1;
    const size_t count = size_t(total / elem_size);
    if (count >= 8 && (block_size == 0 || block_size % 8 != 0)) return -1;

    // Where every block lies: its compressed bytes are announced in front of
    // it, so the blocks are found in one quick pass and then decoded on the
    // machine's cores, each into its own part of the output.
    struct block_span {
        size_t in_pos, in_bytes;  // its compressed (or stored) bytes
        size_t first, count;      // its elements
    };
    std::vector<block_span> blocks;
    size_t done = 0;  // elements found
    const size_t grouped = count - count % 8;
    if (block_size > 0) blocks.reserve(grouped / block_size + 1);
    while (done < grouped) {
        const size_t bs = (grouped - done < block_size) ? grouped - done : block_size;
        const size_t bytes = bs * elem_size;
        size_t in_bytes = bytes;
        if (compression == BSHUF_COMPRESS_LZ4) {
            if (bytes > INT_MAX || in_len - pos < 4) return -1;
            const uint32_t csize = read_be32(in + pos);
            pos += 4;
            if (csize > in_len - pos || csize > INT_MAX) return -1;
            in_bytes = csize;
        } else if (in_len - pos < bytes) {
            return -1;
        }
        blocks.push_back({pos, in_bytes, done, bs});
        pos += in_bytes;
        done += bs;
    }
    const size_t rest = (count - grouped) * elem_size;  // stored as they are
    if (in_len - pos < rest) return -1;

    std::atomic<bool> failed(false);
    const bool lz4 = compression == BSHUF_COMPRESS_LZ4;
    parallel_ranges(int64_t(blocks.size()), 16, [&](int64_t first, int64_t last) {
        // Block scratch in the cache: the blocks are small (8 KiB by default).
        std::vector<unsigned char> scratch;
        for (int64_t k = first; k < last && !failed.load(std::memory_order_relaxed); k++) {
            const block_span &b = blocks[size_t(k)];
            const size_t bytes = b.count * elem_size;
            const unsigned char *shuffled = in + b.in_pos;
            if (lz4) {
                if (scratch.size() < bytes) scratch.resize(bytes);
                const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in + b.in_pos),
                                                    reinterpret_cast<char *>(scratch.data()), int(b.in_bytes),
                                                    int(bytes));
                if (got < 0 || size_t(got) != bytes) {
                    failed = true;
                    return;
                }
                shuffled = scratch.data();
            }
            bitunshuffle_block(shuffled, out + b.first * elem_size, b.count, elem_size);
        }
    });
    if (failed) return -1;
    memcpy(out + grouped * elem_size, in + pos, rest);
    return int64_t(total);
}

int64_t lzf_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap)
{
    if (!in || !out || in_len == 0 || in_len > UINT_MAX) return -1;
    if (out_cap > UINT_MAX) out_cap = UINT_MAX;
    errno = 0;
    const unsigned got = lzf_decompress(in, unsigned(in_len), out, unsigned(out_cap));
    if (got == 0) return errno == E2BIG ? -2 : -1;
    return int64_t(got);
}

int64_t deflate_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap)
{
    if (!in || !out || in_len > UINT_MAX || out_cap > UINT_MAX) return -1;
    z_stream z{};
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = uInt(in_len);
    z.next_out = out;
    z.avail_out = uInt(out_cap);
    if (inflateInit(&z) != Z_OK) return -1;
    const int r = inflate(&z, Z_FINISH);
    const uint64_t got = z.total_out;
    inflateEnd(&z);
    return r == Z_STREAM_END ? int64_t(got) : -1;
}

void byte_unshuffle(const unsigned char *in, unsigned char *out, size_t nbytes, size_t elem_size)
{
    if (elem_size <= 1) {
        memcpy(out, in, nbytes);
        return;
    }
    const size_t n = nbytes / elem_size;
    for (size_t b = 0; b < elem_size; b++) {
        const unsigned char *row = in + b * n;
        for (size_t i = 0; i < n; i++) out[i * elem_size + b] = row[i];
    }
    // The bytes of no whole element stay where they are, at the end.
    memcpy(out + n * elem_size, in + n * elem_size, nbytes - n * elem_size);
}

void report_damaged_chunk(hid_t dataset, const hsize_t *offset, int rank, const char *what)
{
    char name[512] = "";
    H5Iget_name(dataset, name, sizeof name);
    std::string at;
    for (int i = 0; i < rank; i++) at += (i ? ", " : "") + std::to_string(offset[i]);
    fprintf(stderr, "Vesk: the chunk at (%s) of %s %s: the file is damaged.\n", at.c_str(), name, what);
}

namespace {

// Fletcher-32 adds a 4-byte checksum to what the filters before it hand on.
constexpr H5Z_filter_t FILTER_FLETCHER32 = 3;
constexpr int MAX_PIPELINE = 16;

// What the read in progress expects of every chunk (read_dataset_checked).
struct chunk_expectation {
    uint64_t bytes = 0;  // 0: no read in progress; the filters refuse the chunk
    bool exact = true;   // false: bytes is only the room HDF5 may read
    // The pipeline in its order; what filter k must hand on (the chunk's
    // length, plus the checksums of the Fletcher-32 filters that run after it).
    int filters = 0;
    H5Z_filter_t id[MAX_PIPELINE] = {};
    uint64_t out[MAX_PIPELINE] = {};
};
chunk_expectation expected_chunk;

// What a decode filter of ours must hand on: its row of the pipeline (the
// first with its identifier), else the chunk's length.
uint64_t expected_output(H5Z_filter_t id)
{
    for (int k = 0; k < expected_chunk.filters; k++)
        if (expected_chunk.id[k] == id) return expected_chunk.out[k];
    return expected_chunk.bytes;
}

// The chunk as HDF5 will copy it out: `decoded` bytes decoded into a buffer of
// `room` bytes. A chunk of another length than the filter must hand on is
// refused; where the length is only bounded the rest is cleared, so that HDF5
// never reads past what the filter hands over.
size_t hand_over(H5Z_filter_t id, void *out, uint64_t decoded, uint64_t room, size_t *buf_size, void **buf)
{
    if (expected_chunk.exact && decoded != expected_output(id)) {
        H5free_memory(out);
        return 0;
    }
    if (room > decoded) memset(static_cast<unsigned char *>(out) + decoded, 0, size_t(room - decoded));
    H5free_memory(*buf);
    *buf = out;
    *buf_size = size_t(room);
    return size_t(room);
}

// Room for a decoded chunk: what it declares, and never less than HDF5 reads.
uint64_t chunk_room(H5Z_filter_t id, uint64_t declared)
{
    const uint64_t want = expected_output(id);
    return declared > want ? declared : want;
}

size_t h5z_lz4_filter(unsigned int flags, size_t, const unsigned int[], size_t nbytes,
                      size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;  // decode only
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    const uint64_t total = lz4_frame_declared_size(in, nbytes);
    const uint64_t room = chunk_room(H5Z_FILTER_LZ4_ID, total);
    if (nbytes < 12 || room > MAX_CHUNK_BYTES) return 0;
    void *out = H5allocate_memory(size_t(room), 0);
    if (!out) return 0;
    const int64_t got = lz4_chunk_decode(in, nbytes, static_cast<unsigned char *>(out), size_t(total));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(H5Z_FILTER_LZ4_ID, out, total, room, buf_size, buf);
}

size_t h5z_bitshuffle_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[],
                             size_t nbytes, size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;
    if (cd_nelmts < 3 || cd_values[2] == 0) return 0;
    const size_t elem_size = cd_values[2];
    const size_t block_size = cd_nelmts > 3 ? cd_values[3] : 0;
    const unsigned compression = cd_nelmts > 4 ? cd_values[4] : BSHUF_COMPRESS_NONE;
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    uint64_t total = nbytes;
    if (compression == BSHUF_COMPRESS_LZ4) {
        if (nbytes < 12) return 0;
        total = lz4_frame_declared_size(in, nbytes);
    }
    const uint64_t room = chunk_room(H5Z_FILTER_BITSHUFFLE_ID, total);
    if (room > MAX_CHUNK_BYTES) return 0;
    void *out = H5allocate_memory(room ? size_t(room) : 1, 0);
    if (!out) return 0;
    const int64_t got = bitshuffle_chunk_decode(in, nbytes, elem_size, compression, block_size,
                                                static_cast<unsigned char *>(out), size_t(total));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(H5Z_FILTER_BITSHUFFLE_ID, out, total, room, buf_size, buf);
}

size_t h5z_lzf_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[],
                      size_t nbytes, size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;
    // The third parameter is the chunk's size in bytes when the writer recorded it.
    const uint64_t want = expected_output(H5Z_FILTER_LZF_ID);
    size_t room = (cd_nelmts >= 3 && cd_values[2] != 0) ? cd_values[2] : *buf_size;
    if (room < nbytes) room = nbytes;
    if (room < want) room = size_t(want);
    while (room <= MAX_CHUNK_BYTES) {
        void *out = H5allocate_memory(room, 0);
        if (!out) return 0;
        const int64_t got = lzf_chunk_decode(static_cast<const unsigned char *>(*buf), nbytes,
                                             static_cast<unsigned char *>(out), room);
        if (got > 0)
            return hand_over(H5Z_FILTER_LZF_ID, out, uint64_t(got), std::max<uint64_t>(uint64_t(got), want),
                             buf_size, buf);
        H5free_memory(out);
        if (got != -2) return 0;
        room *= 2;
    }
    return 0;
}

// The size of the data set's chunks as they leave the filter pipeline: exact
// for fixed-size elements; for variable-length ones (stored as heap
// references of at most 16 bytes each) a bound. With the pipeline's filters
// and what each must hand on.
chunk_expectation expectation_of(hid_t dataset)
{
    chunk_expectation e;
    e.bytes = 0;
    const hid_t dcpl = H5Dget_create_plist(dataset);
    if (dcpl < 0) return e;
    hsize_t dims[H5S_MAX_RANK];
    const int rank = H5Pget_layout(dcpl) == H5D_CHUNKED ? H5Pget_chunk(dcpl, H5S_MAX_RANK, dims) : -1;
    const int nfilters = rank >= 1 ? H5Pget_nfilters(dcpl) : 0;
    e.filters = nfilters < 0 ? 0 : std::min(nfilters, MAX_PIPELINE);
    for (int k = 0; k < e.filters; k++) {
        unsigned fl = 0, cd[64] = {0}, config = 0;
        size_t ncd = 64;
        e.id[k] = H5Pget_filter2(dcpl, unsigned(k), &fl, &ncd, cd, 0, nullptr, &config);
    }
    const bool too_long = nfilters > MAX_PIPELINE;
    H5Pclose(dcpl);
    const hid_t type = H5Dget_type(dataset);
    if (rank < 1 || type < 0 || too_long) {
        if (type >= 0) H5Tclose(type);
        return e;
    }
    const bool variable = H5Tdetect_class(type, H5T_VLEN) > 0 || H5Tis_variable_str(type) > 0 ||
                          (H5Tget_class(type) == H5T_COMPOUND && H5Tdetect_class(type, H5T_STRING) > 0);
    uint64_t bytes = H5Tget_size(type);
    H5Tclose(type);
    if (variable) bytes *= 2;
    for (int i = 0; i < rank && bytes; i++) {
        if (dims[i] == 0 || bytes > MAX_CHUNK_BYTES / dims[i]) return e;
        bytes *= dims[i];
    }
    e.bytes = bytes <= MAX_CHUNK_BYTES ? bytes : 0;
    e.exact = !variable;
    uint64_t checksums = 0;
    for (int k = 0; k < e.filters; k++) {
        e.out[k] = e.bytes + checksums;
        if (e.id[k] == FILTER_FLETCHER32) checksums += 4;
    }
    return e;
}

}  // namespace

herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer)
{
    chunk_layout l;
    read_chunk_layout(dataset, &l);
    // Contiguous and compact storage: no filter runs.
    if (l.reader == chunk_storage_reader::viewer_plain)
        return H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
    // Storage the viewer does not decode itself: its values of a plain
    // number type, all of the selection in order, come from the reading
    // process.
    if (!hdf5_reading_process && memory_space == H5S_ALL && l.reader == chunk_storage_reader::reading_process) {
        const hid_t space = file_space == H5S_ALL ? H5Dget_space(dataset) : H5Scopy(file_space);
        const hssize_t points = space >= 0 ? H5Sget_select_npoints(space) : -1;
        if (space >= 0) H5Sclose(space);
        const size_t size = H5Tget_size(memory_type);
        if (points < 0 || size == 0 || uint64_t(points) > (uint64_t(1) << 36) / size) return -1;
        return read_in_reading_process(dataset, memory_type, file_space, static_cast<unsigned char *>(buffer),
                                       size_t(points) * size) < 0
                   ? -1
                   : 0;
    }
    if (!chunks_come_out_whole(dataset, file_space, &l)) return -1;
    const chunk_expectation outer = expected_chunk;
    expected_chunk = expectation_of(dataset);
    const herr_t r = H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
    expected_chunk = outer;
    return r;
}

int register_lz4_filter()
{
    static const H5Z_class2_t lz4_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_LZ4_ID, 0, 1, "lz4",
        nullptr, nullptr, h5z_lz4_filter};
    return H5Zregister(&lz4_class);
}

int register_bitshuffle_filter()
{
    static const H5Z_class2_t bshuf_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_BITSHUFFLE_ID, 0, 1, "bitshuffle",
        nullptr, nullptr, h5z_bitshuffle_filter};
    // Registration must not print the library's error stack.
    H5E_auto2_t old_func = nullptr;
    void *old_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &old_func, &old_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const int r = H5Zregister(&bshuf_class);
    H5Eset_auto2(H5E_DEFAULT, old_func, old_data);
    return r;
}

int register_lzf()
{
    static const H5Z_class2_t lzf_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_LZF_ID, 0, 1, "lzf", nullptr, nullptr, h5z_lzf_filter};
    return H5Zregister(&lzf_class);
}

void hdf5_register_filters()
{
    if (hdf5_filters_registered) return;
    hdf5_filters_registered = 1;
    int r = register_lz4_filter();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZ4) returned %d\n", r);
    if (register_bitshuffle_filter() < 0) fprintf(stderr, "Failed to register BITSHUFFLE filter.\n");
    r = register_lzf();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZF) returned %d\n", r);
}
