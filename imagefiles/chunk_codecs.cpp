// The chunk formats of HDF5's compression filters decoded by the viewer
// itself: LZ4, bitshuffle (with LZ4 or Zstandard inside, or none), LZF,
// deflate, the byte shuffle, and Blosc's container over LZ4 or zlib. Plain functions over two
// buffers, with every length read from a chunk checked against the chunk and
// against the room of the output.
#include "imagefiles/chunk_codecs.h"

#include <lz4.h>
#include <lzf.h>
#include <zlib.h>
#include <zstd.h>

#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESK_HAVE_AVX2_PATH 1
#endif

namespace {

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
void unshuffle_columns_scalar(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size,
                              size_t g_start)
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
template <int E> void unshuffle_sse2(const unsigned char *in, unsigned char *out, size_t n)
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

uint64_t lz4_or_zstd_frame_declared_size(const unsigned char *in, size_t in_len)
{
    if (!in || in_len < 12) return 0;
    return read_be64(in);
}

bitshuffle_step bitshuffle_step_of(const unsigned *cd, size_t ncd)
{
    bitshuffle_step b;
    if (ncd >= 3) b.elem_size = cd[2];
    if (ncd >= 4) b.block_size = cd[3];
    if (ncd >= 5) b.compression = cd[4];
    return b;
}

bool bitshuffle_step::decoded_in(hdf5_process process) const
{
    return compression == BSHUF_COMPRESS_NONE || compression == BSHUF_COMPRESS_LZ4 ||
           (compression == BSHUF_COMPRESS_ZSTD && process == hdf5_process::reading_process);
}

int64_t lz4_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap)
{
    if (!in || in_len < 12) return -1;
    const uint64_t total = read_be64(in);
    uint64_t block = read_be32(in + 8);
    if (total > out_cap || total > MAX_HDF5_CHUNK_BYTES) return -1;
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

namespace {

// One LZ4 block that decodes to exactly `bytes` bytes into out.
bool lz4_block_whole(const unsigned char *in, size_t in_bytes, unsigned char *out, size_t bytes)
{
    const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                        int(in_bytes), int(bytes));
    return got >= 0 && size_t(got) == bytes;
}

// A Zstandard decoding context of one thread, made at its first frame.
class zstd_context {
public:
    zstd_context() = default;
    zstd_context(const zstd_context &) = delete;
    zstd_context &operator=(const zstd_context &) = delete;
    ~zstd_context() { ZSTD_freeDCtx(context_); }

    // One frame (exactly in_bytes of it) that decodes to exactly `bytes` bytes into out.
    bool frame_whole(const unsigned char *in, size_t in_bytes, unsigned char *out, size_t bytes)
    {
        if (!context_) context_ = ZSTD_createDCtx();
        if (!context_) return false;
        const size_t got = ZSTD_decompressDCtx(context_, out, bytes, in, in_bytes);
        return !ZSTD_isError(got) && got == bytes;
    }

private:
    ZSTD_DCtx *context_ = nullptr;
};

}  // namespace

int64_t bitshuffle_chunk_decode(const unsigned char *in, size_t in_len, size_t elem_size, unsigned compression,
                                size_t block_size, unsigned char *out, size_t out_cap)
{
    if (!in || elem_size == 0 || elem_size > 256) return -1;
    const bool framed = compression == BSHUF_COMPRESS_LZ4 || compression == BSHUF_COMPRESS_ZSTD;
    if (!framed && compression != BSHUF_COMPRESS_NONE) return -1;
    uint64_t total;
    size_t pos;
    if (framed) {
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
    if (total > out_cap || total > MAX_HDF5_CHUNK_BYTES || total % elem_size != 0) return -1;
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
        if (framed) {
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
    parallel_ranges(int64_t(blocks.size()), 16, [&](int64_t first, int64_t last) {
        // Block scratch in the cache: the blocks are small (8 KiB by default).
        std::vector<unsigned char> scratch;
        zstd_context zstd;
        for (int64_t k = first; k < last && !failed.load(std::memory_order_relaxed); k++) {
            const block_span &b = blocks[size_t(k)];
            const size_t bytes = b.count * elem_size;
            const unsigned char *shuffled = in + b.in_pos;
            if (framed) {
                if (scratch.size() < bytes) scratch.resize(bytes);
                const bool whole = compression == BSHUF_COMPRESS_LZ4
                                       ? lz4_block_whole(in + b.in_pos, b.in_bytes, scratch.data(), bytes)
                                       : zstd.frame_whole(in + b.in_pos, b.in_bytes, scratch.data(), bytes);
                if (!whole) {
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

// ---- Blosc -----------------------------------------------------------------

namespace {

// The flags of a Blosc chunk's header, and its compressor formats.
constexpr unsigned BLOSC_FLAG_SHUFFLE = 0x01, BLOSC_FLAG_STORED = 0x02, BLOSC_FLAG_BITSHUFFLE = 0x04,
                   BLOSC_FLAG_UNSPLIT = 0x10;
constexpr unsigned BLOSC_FORMAT_BLOSCLZ = 0, BLOSC_FORMAT_LZ4 = 1, BLOSC_FORMAT_SNAPPY = 2, BLOSC_FORMAT_ZLIB = 3,
                   BLOSC_FORMAT_ZSTD = 4;
// The newest layout of the header read here (later formats may extend it).
constexpr unsigned BLOSC_NEWEST_FORMAT = 2;
constexpr size_t BLOSC_HEADER_BYTES = 16;
// A block is split into one stream per byte of its elements only for
// elements of at most this many bytes and blocks of at least this many
// elements.
constexpr size_t BLOSC_MAX_SPLITS = 16, BLOSC_MIN_SPLIT_ELEMENTS = 128;

uint32_t read_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct blosc_header {
    unsigned flags = 0, format = 0;
    size_t elem = 0, nbytes = 0, block = 0, cbytes = 0, blocks = 0;
};

// The header's sizes and flags, checked against the chunk and the room of
// the output, whatever its compressor.
bool read_blosc_sizes(const unsigned char *in, size_t in_len, size_t out_cap, blosc_header *h)
{
    if (!in || in_len < BLOSC_HEADER_BYTES || in[0] == 0 || in[0] > BLOSC_NEWEST_FORMAT) return false;
    h->flags = in[2];
    h->format = h->flags >> 5;
    h->elem = in[3];
    h->nbytes = read_le32(in + 4);
    h->block = read_le32(in + 8);
    // The chunk's own length: Blosc's library reads no further than it, and
    // no further than what is stored is read here either.
    h->cbytes = std::min<size_t>(read_le32(in + 12), in_len);
    // Both shuffles at once mark a longer header of a later format.
    const bool both = (h->flags & BLOSC_FLAG_SHUFFLE) && (h->flags & BLOSC_FLAG_BITSHUFFLE);
    if (both || h->elem == 0 || h->nbytes > out_cap || h->cbytes < BLOSC_HEADER_BYTES) return false;
    return !(h->flags & BLOSC_FLAG_STORED) || h->cbytes - BLOSC_HEADER_BYTES >= h->nbytes;
}

// What a chunk's header says of where it is decoded.
enum class blosc_verdict { damaged, here, elsewhere };

// The header, checked against the chunk and the room of the output.
blosc_verdict read_blosc_header(const unsigned char *in, size_t in_len, size_t out_cap, blosc_header *h)
{
    if (!read_blosc_sizes(in, in_len, out_cap, h)) return blosc_verdict::damaged;
    if (h->flags & BLOSC_FLAG_STORED) return blosc_verdict::here;
    if (h->format == BLOSC_FORMAT_BLOSCLZ || h->format == BLOSC_FORMAT_SNAPPY || h->format == BLOSC_FORMAT_ZSTD)
        return blosc_verdict::elsewhere;
    if (h->format != BLOSC_FORMAT_LZ4 && h->format != BLOSC_FORMAT_ZLIB) return blosc_verdict::damaged;
    if (h->nbytes == 0) return blosc_verdict::here;
    if (h->block == 0) return blosc_verdict::damaged;
    h->blocks = h->nbytes / h->block + (h->nbytes % h->block != 0);
    return h->blocks <= (h->cbytes - BLOSC_HEADER_BYTES) / 4 ? blosc_verdict::here : blosc_verdict::damaged;
}

// One stream of a block, into out[want]: stored as it is when it is as long
// as its decoded part.
bool blosc_stream(const blosc_header &h, const unsigned char *in, size_t len, unsigned char *out, size_t want)
{
    if (len == want) {
        memcpy(out, in, want);
        return true;
    }
    if (h.format == BLOSC_FORMAT_ZLIB) return deflate_chunk_decode(in, len, out, want) == int64_t(want);
    if (len > INT_MAX || want > INT_MAX) return false;
    const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                        int(len), int(want));
    return got >= 0 && size_t(got) == want;
}

// Block k of the chunk into out (its place in the decoded chunk); scratch
// holds the streams while a shuffle is undone.
bool blosc_block(const blosc_header &h, const unsigned char *in, size_t k, unsigned char *out,
                 std::vector<unsigned char> &scratch)
{
    const size_t bytes = std::min(h.block, h.nbytes - k * h.block);
    const bool last_short = bytes < h.block;
    const size_t elems = bytes / h.elem;
    const bool split = !(h.flags & BLOSC_FLAG_UNSPLIT) && h.elem <= BLOSC_MAX_SPLITS &&
                       elems >= BLOSC_MIN_SPLIT_ELEMENTS && !last_short;
    const size_t streams = split ? h.elem : 1;
    const bool shuffled = (h.flags & (BLOSC_FLAG_SHUFFLE | BLOSC_FLAG_BITSHUFFLE)) != 0;
    if (bytes % streams != 0) return false;
    const size_t from = read_le32(in + BLOSC_HEADER_BYTES + 4 * k);
    if (from < BLOSC_HEADER_BYTES + 4 * h.blocks || from > h.cbytes) return false;
    unsigned char *dest = out;
    if (shuffled) {
        if (scratch.size() < bytes) scratch.resize(bytes);
        dest = scratch.data();
    }
    size_t pos = from;
    const size_t part = bytes / streams;
    for (size_t j = 0; j < streams; j++) {
        if (h.cbytes - pos < 4) return false;
        const uint32_t len = read_le32(in + pos);
        pos += 4;
        if (len > h.cbytes - pos || !blosc_stream(h, in + pos, len, dest + j * part, part)) return false;
        pos += len;
    }
    // A block need not hold whole elements (a chunk of another typesize than
    // its data's, or after a compressing step): Blosc's library un-shuffles
    // the whole elements and leaves the bytes after them as they are.
    if (h.flags & BLOSC_FLAG_SHUFFLE) {
        byte_unshuffle(dest, out, bytes, h.elem);
    } else if (h.flags & BLOSC_FLAG_BITSHUFFLE) {
        // Blosc bit-shuffles only blocks of whole groups of eight elements;
        // others are stored as they are.
        const size_t whole = elems % 8 == 0 ? elems * h.elem : 0;
        if (whole) bitunshuffle_block(dest, out, elems, h.elem);
        memcpy(out + whole, dest + whole, bytes - whole);
    }
    return true;
}

}  // namespace

bool blosc_decoded_here(const unsigned *cd, size_t ncd)
{
    if (!cd || ncd < 7) return false;  // BloscLZ, Blosc's default
    return cd[6] == BLOSC_LZ4 || cd[6] == BLOSC_LZ4HC || cd[6] == BLOSC_ZLIB;
}

int64_t blosc_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap)
{
    blosc_header h;
    const blosc_verdict v = out ? read_blosc_header(in, in_len, out_cap, &h) : blosc_verdict::damaged;
    if (v != blosc_verdict::here) return v == blosc_verdict::elsewhere ? BLOSC_DECODED_ELSEWHERE : -1;
    if (h.flags & BLOSC_FLAG_STORED) {
        memcpy(out, in + BLOSC_HEADER_BYTES, h.nbytes);
        return int64_t(h.nbytes);
    }
    std::atomic<bool> failed(false);
    // Blocks are tens to hundreds of KiB: a few to each task.
    parallel_ranges(int64_t(h.blocks), 4, [&](int64_t first, int64_t last) {
        std::vector<unsigned char> scratch;
        for (int64_t k = first; k < last && !failed.load(std::memory_order_relaxed); k++)
            if (!blosc_block(h, in, size_t(k), out + size_t(k) * h.block, scratch)) failed = true;
    });
    return failed ? -1 : int64_t(h.nbytes);
}
