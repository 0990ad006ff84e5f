// The own decode filters on buffers: the fast bit transpose against the plain
// one, whole chunks against their encoders, and damaged chunks of every kind.
#include "imagefiles/hdf5/hdf5_decode_filters.h"

#include "common/parallel.h"
#include "imagefiles/chunk_codecs.h"

#include <gtest/gtest.h>

#include <lz4.h>
#include <zstd.h>
#include <lzf.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace test_hdf5_decode_filters {

namespace {

std::vector<unsigned char> random_bytes(size_t n, unsigned seed, int sparsity = 0)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = sparsity ? (rng() % sparsity == 0 ? rng() & 0xff : 0) : rng() & 0xff;
    return v;
}

void put_be32(std::vector<unsigned char> &v, uint32_t x)
{
    for (int i = 3; i >= 0; i--) v.push_back((x >> (8 * i)) & 0xff);
}

void put_be64(std::vector<unsigned char> &v, uint64_t x)
{
    for (int i = 7; i >= 0; i--) v.push_back((x >> (8 * i)) & 0xff);
}

// A bitshuffle-LZ4 chunk built with the plain transpose and liblz4's encoder.
// A bitshuffle chunk as bitshuffle's filter writes it: blocks of LZ4, or
// with zstd of Zstandard frames (its compression 3).
std::vector<unsigned char> encode_bitshuffle(const std::vector<unsigned char> &raw, size_t esize, size_t block,
                                             bool zstd = false)
{
    std::vector<unsigned char> out;
    const size_t count = raw.size() / esize, grouped = count - count % 8;
    put_be64(out, raw.size());
    put_be32(out, uint32_t(block * esize));
    for (size_t pos = 0; pos < grouped;) {
        const size_t bs = std::min(block, grouped - pos);
        std::vector<unsigned char> shuffled(bs * esize),
            packed(std::max(size_t(LZ4_compressBound(int(bs * esize))), ZSTD_compressBound(bs * esize)));
        bitshuffle_block_reference(raw.data() + pos * esize, shuffled.data(), bs, esize);
        const int c = zstd ? int(ZSTD_compress(packed.data(), packed.size(), shuffled.data(), shuffled.size(), 3))
                           : LZ4_compress_default(reinterpret_cast<char *>(shuffled.data()),
                                                  reinterpret_cast<char *>(packed.data()), int(shuffled.size()),
                                                  int(packed.size()));
        put_be32(out, uint32_t(c));
        out.insert(out.end(), packed.begin(), packed.begin() + c);
        pos += bs;
    }
    out.insert(out.end(), raw.begin() + long(grouped * esize), raw.end());
    return out;
}

std::vector<unsigned char> encode_lz4(const std::vector<unsigned char> &raw, size_t block)
{
    std::vector<unsigned char> out;
    put_be64(out, raw.size());
    put_be32(out, uint32_t(block));
    for (size_t pos = 0; pos < raw.size(); pos += block) {
        const size_t n = std::min(block, raw.size() - pos);
        std::vector<unsigned char> packed(LZ4_compressBound(int(n)));
        int c = LZ4_compress_default(reinterpret_cast<const char *>(raw.data() + pos),
                                     reinterpret_cast<char *>(packed.data()), int(n), int(packed.size()));
        if (size_t(c) >= n) {  // stored raw
            put_be32(out, uint32_t(n));
            out.insert(out.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        } else {
            put_be32(out, uint32_t(c));
            out.insert(out.end(), packed.begin(), packed.begin() + c);
        }
    }
    return out;
}

void put_le32(std::vector<unsigned char> &v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++) v[at + size_t(i)] = (x >> (8 * i)) & 0xff;
}

// A Blosc chunk of 4-byte elements in blocks of `block` bytes, byte-shuffled
// block by block; a whole block split into one LZ4 stream per byte of its
// elements, the short last block one stream; a stream that would not shrink
// stored as it is. Built from the format's description with liblz4's encoder.
std::vector<unsigned char> encode_blosc(const std::vector<unsigned char> &raw, size_t block)
{
    const size_t esize = 4, blocks = (raw.size() + block - 1) / block;
    std::vector<unsigned char> out(16 + 4 * blocks);
    out[0] = 2;            // format version
    out[1] = 1;            // LZ4's
    out[2] = 0x01 | 0x20;  // byte shuffle, LZ4
    out[3] = esize;
    put_le32(out, 4, uint32_t(raw.size()));
    put_le32(out, 8, uint32_t(block));
    for (size_t k = 0; k < blocks; k++) {
        put_le32(out, 16 + 4 * k, uint32_t(out.size()));
        const size_t bytes = std::min(block, raw.size() - k * block), n = bytes / esize;
        std::vector<unsigned char> shuffled(bytes);
        for (size_t i = 0; i < n; i++)
            for (size_t b = 0; b < esize; b++) shuffled[b * n + i] = raw[k * block + i * esize + b];
        const size_t streams = bytes == block ? esize : 1, part = bytes / streams;
        for (size_t j = 0; j < streams; j++) {
            std::vector<unsigned char> packed(static_cast<size_t>(LZ4_compressBound(int(part))));
            const int c =
                LZ4_compress_default(reinterpret_cast<const char *>(shuffled.data() + j * part),
                                     reinterpret_cast<char *>(packed.data()), int(part), int(packed.size()));
            const bool stored = size_t(c) >= part;
            const size_t at = out.size(), len = stored ? part : size_t(c);
            out.resize(at + 4 + len);
            put_le32(out, at, uint32_t(len));
            memcpy(out.data() + at + 4, stored ? shuffled.data() + j * part : packed.data(), len);
        }
    }
    put_le32(out, 12, uint32_t(out.size()));
    return out;
}

// Blosc's byte shuffle of a block, written out here: the whole elements by
// byte, the bytes after them as they are.
std::vector<unsigned char> blosc_byte_shuffle(const std::vector<unsigned char> &raw, size_t esize)
{
    std::vector<unsigned char> out(raw);
    const size_t n = raw.size() / esize;
    for (size_t i = 0; i < n; i++)
        for (size_t b = 0; b < esize; b++) out[b * n + i] = raw[i * esize + b];
    return out;
}

// A one-block Blosc chunk of raw (format 1 LZ4 or 3 zlib; flags' shuffle
// bits as given), its block in `streams` streams of the shuffled bytes;
// each stream's compressed form decodes to `short_by` bytes fewer than its
// part when asked.
std::vector<unsigned char> blosc_one_block(const std::vector<unsigned char> &raw, size_t esize, unsigned flags,
                                           unsigned format, size_t streams, size_t short_by = 0)
{
    const auto shuffled = flags & 0x01 ? blosc_byte_shuffle(raw, esize) : raw;
    std::vector<unsigned char> out(20);
    out[0] = 2;
    out[1] = 1;
    out[2] = static_cast<unsigned char>(flags | (format << 5));
    out[3] = static_cast<unsigned char>(esize);
    put_le32(out, 4, uint32_t(raw.size()));
    put_le32(out, 8, uint32_t(raw.size()));
    put_le32(out, 16, 20);
    const size_t part = raw.size() / streams;
    for (size_t j = 0; j < streams; j++) {
        const unsigned char *from = shuffled.data() + j * part;
        const size_t len = part - short_by;
        std::vector<unsigned char> packed(len + 1024);
        size_t c = packed.size();
        if (format == 3) {
            uLongf n = uLongf(c);
            EXPECT_EQ(compress2(packed.data(), &n, from, uLong(len), 6), Z_OK);
            c = n;
        } else {
            c = size_t(LZ4_compress_default(reinterpret_cast<const char *>(from),
                                            reinterpret_cast<char *>(packed.data()), int(len),
                                            int(packed.size())));
        }
        EXPECT_LT(c, part) << "a stream that does not shrink";
        const size_t at = out.size();
        out.resize(at + 4 + c);
        put_le32(out, at, uint32_t(c));
        memcpy(out.data() + at + 4, packed.data(), c);
    }
    put_le32(out, 12, uint32_t(out.size()));
    return out;
}

}  // namespace

TEST(BitUnshuffle, FastFormMatchesPlainFormForEveryElementSize)
{
    for (int sparsity : {0, 50})  // dense bits, and mostly empty rows as in counting data
        for (size_t esize : {1u, 2u, 4u, 8u, 3u}) {
            for (size_t n : {8u, 16u, 120u, 128u, 136u, 256u, 2048u, 2056u}) {
                const auto elements = random_bytes(n * esize, unsigned(n * 31 + esize), sparsity);
                std::vector<unsigned char> shuffled(n * esize), plain(n * esize), fast(n * esize, 0xAA);
                bitshuffle_block_reference(elements.data(), shuffled.data(), n, esize);
                bitunshuffle_block_reference(shuffled.data(), plain.data(), n, esize);
                ASSERT_EQ(plain, elements) << "reference round trip, esize " << esize << " n " << n;
                bitunshuffle_block(shuffled.data(), fast.data(), n, esize);
                ASSERT_EQ(fast, elements) << "esize " << esize << " n " << n;
            }
        }
}

TEST(BitUnshuffle, KnownLayoutOfTheBitRows)
{
    // Eight 16-bit elements: element 0 is 1 and element 7 is 0x8000. Row 0 (bit 0 of
    // the low bytes) holds bit 0 of every element, element e at bit e of its byte.
    uint16_t elements[8] = {1, 0, 0, 0, 0, 0, 0, 0x8000};
    unsigned char rows[16];
    bitshuffle_block_reference(reinterpret_cast<unsigned char *>(elements), rows, 8, 2);
    unsigned char expected[16] = {0};
    expected[0] = 0x01;   // row 0 (low byte, bit 0): element 0
    expected[15] = 0x80;  // row 15 (high byte, bit 7): element 7
    EXPECT_EQ(0, memcmp(rows, expected, 16));
}

TEST(BitshuffleChunk, DecodesBlocksPartialBlocksAndTheRawTail)
{
    struct Case {
        size_t esize, count, block;
    } cases[] = {{4, 2048 * 3, 2048}, {4, 1000, 2048}, {4, 221, 16}, {2, 4096 + 13, 4096},
                 {8, 77, 64},         {1, 9000, 8192}, {4, 5, 2048}, {4, 0, 2048}};
    for (const auto &c : cases) {
        const auto raw = random_bytes(c.count * c.esize, unsigned(c.count), 7);
        const auto chunk = encode_bitshuffle(raw, c.esize, c.block);
        std::vector<unsigned char> out(raw.size() + 1, 0x55);
        EXPECT_EQ(bitshuffle_chunk_decode(chunk.data(), chunk.size(), c.esize, BSHUF_COMPRESS_LZ4, 0, out.data(),
                                          raw.size()),
                  int64_t(raw.size()))
            << c.count;
        out.pop_back();
        EXPECT_EQ(out, raw) << c.count;
    }
}

// Zstandard inside (the compression hdf5plugin.Bitshuffle(cname="zstd")
// writes): the same blocks as LZ4's, each a Zstandard frame; a frame cut,
// damaged or decoding to another length fails the chunk.
TEST(BitshuffleChunk, ZstandardInsideDecodesAndDamageFails)
{
    struct Case {
        size_t esize, count, block;
    } cases[] = {{4, 2048 * 3, 2048}, {4, 1000, 2048}, {4, 221, 16}, {2, 4096 + 13, 4096},
                 {8, 77, 64},         {1, 9000, 8192}, {4, 5, 2048}};
    for (const auto &c : cases) {
        const auto raw = random_bytes(c.count * c.esize, unsigned(c.count), 7);
        const auto chunk = encode_bitshuffle(raw, c.esize, c.block, true);
        std::vector<unsigned char> out(raw.size() + 1, 0x55);
        EXPECT_EQ(bitshuffle_chunk_decode(chunk.data(), chunk.size(), c.esize, BSHUF_COMPRESS_ZSTD, 0, out.data(),
                                          raw.size()),
                  int64_t(raw.size()))
            << c.count;
        out.pop_back();
        EXPECT_EQ(out, raw) << c.count;
        // The same chunk taken for LZ4 inside is no chunk.
        EXPECT_EQ(bitshuffle_chunk_decode(chunk.data(), chunk.size(), c.esize, BSHUF_COMPRESS_LZ4, 0, out.data(),
                                          raw.size()),
                  c.count < 8 ? int64_t(raw.size()) : -1)
            << c.count;
    }
    const auto raw = random_bytes(4 * 2048 * 2, 11, 7);
    const auto good = encode_bitshuffle(raw, 4, 2048, true);
    std::vector<unsigned char> out(raw.size());
    auto cut = good;
    cut.resize(good.size() - 9);
    EXPECT_EQ(bitshuffle_chunk_decode(cut.data(), cut.size(), 4, BSHUF_COMPRESS_ZSTD, 0, out.data(), out.size()),
              -1);
    auto bad = good;
    bad[12 + 4] ^= 0xff;  // the first frame's magic number
    EXPECT_EQ(bitshuffle_chunk_decode(bad.data(), bad.size(), 4, BSHUF_COMPRESS_ZSTD, 0, out.data(), out.size()),
              -1);
    // A first frame that decodes to half a block: its length said right, the content too short.
    const std::vector<unsigned char> half(raw.begin(), raw.begin() + 4 * 1024);
    const auto short_frame = encode_bitshuffle(half, 4, 1024, true);
    const uint32_t first =
        uint32_t(good[12]) << 24 | uint32_t(good[13]) << 16 | uint32_t(good[14]) << 8 | good[15];
    std::vector<unsigned char> mixed(good.begin(), good.begin() + 12);
    mixed.insert(mixed.end(), short_frame.begin() + 12, short_frame.end());
    mixed.insert(mixed.end(), good.begin() + 16 + first, good.end());
    EXPECT_EQ(
        bitshuffle_chunk_decode(mixed.data(), mixed.size(), 4, BSHUF_COMPRESS_ZSTD, 0, out.data(), out.size()),
        -1);
    EXPECT_EQ(
        bitshuffle_chunk_decode(good.data(), good.size(), 4, BSHUF_COMPRESS_ZSTD, 0, out.data(), out.size() - 4),
        -1);
    // A compression no decoder here knows.
    EXPECT_EQ(bitshuffle_chunk_decode(good.data(), good.size(), 4, 7, 0, out.data(), out.size()), -1);
}

TEST(BitshuffleChunk, UncompressedVariantUsesTheGivenBlockSize)
{
    const size_t n = 300, esize = 4, block = 128;
    const auto raw = random_bytes(n * esize, 5);
    std::vector<unsigned char> chunk(raw.size());
    size_t pos = 0;
    for (; pos + block <= 296; pos += block)
        bitshuffle_block_reference(raw.data() + pos * esize, chunk.data() + pos * esize, block, esize);
    bitshuffle_block_reference(raw.data() + pos * esize, chunk.data() + pos * esize, 296 - pos, esize);
    memcpy(chunk.data() + 296 * esize, raw.data() + 296 * esize, 4 * esize);
    std::vector<unsigned char> out(raw.size());
    EXPECT_EQ(bitshuffle_chunk_decode(chunk.data(), chunk.size(), esize, BSHUF_COMPRESS_NONE, block, out.data(),
                                      out.size()),
              int64_t(raw.size()));
    EXPECT_EQ(out, raw);
}

TEST(BitshuffleChunk, DamagedChunksFailWithoutTouchingOutsideTheBuffers)
{
    const auto raw = random_bytes(4 * 3000, 9, 5);
    const auto good = encode_bitshuffle(raw, 4, 2048);
    std::vector<unsigned char> out(raw.size());
    // Every truncation of the chunk.
    for (size_t len = 0; len < good.size(); len += (len < 64 ? 1 : 37)) {
        std::vector<unsigned char> cut(good.begin(), good.begin() + long(len));
        EXPECT_EQ(
            bitshuffle_chunk_decode(cut.data(), cut.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()), -1)
            << len;
    }
    // Flipped bytes anywhere: a failure or a decode of the right size, nothing else.
    std::mt19937 rng(3);
    for (int k = 0; k < 300; k++) {
        auto bad = good;
        bad[12 + rng() % (bad.size() - 12)] ^= uint8_t(1 + rng() % 255);
        const int64_t r =
            bitshuffle_chunk_decode(bad.data(), bad.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size());
        EXPECT_TRUE(r == -1 || r == int64_t(raw.size()));
    }
    // Headers that lie: a total beyond the room, a block size that is no multiple of 8
    // elements, a block size that does not divide into elements.
    auto lie = good;
    lie[0] = 1;
    EXPECT_EQ(bitshuffle_chunk_decode(lie.data(), lie.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()),
              -1);
    lie = good;
    lie[8] = lie[9] = lie[10] = 0;
    lie[11] = 28;  // 7 elements
    EXPECT_EQ(bitshuffle_chunk_decode(lie.data(), lie.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()),
              -1);
    lie[11] = 30;
    EXPECT_EQ(bitshuffle_chunk_decode(lie.data(), lie.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()),
              -1);
    EXPECT_EQ(
        bitshuffle_chunk_decode(good.data(), good.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size() - 4),
        -1);
    EXPECT_EQ(bitshuffle_chunk_decode(good.data(), good.size(), 4, 3, 0, out.data(), out.size()), -1);
}

// Blocks decoded on many cores land where one core puts them; a chunk cut
// anywhere, or with any byte of its header or block starts changed, fails
// or stays inside the buffers (the sanitizer build checks the latter), and
// never claims more than the room.
TEST(BloscChunk, DecodesOnAnyNumberOfCoresAndRefusesDamage)
{
    const size_t block = 4096;
    auto raw = random_bytes(37 * block + 1000, 77, 4);
    const auto noise = random_bytes(block, 78);  // a block that does not shrink
    std::copy(noise.begin(), noise.end(), raw.begin() + long(5 * block));
    const auto chunk = encode_blosc(raw, block);
    for (int threads : {1, 0}) {
        set_parallel_threads(threads);
        std::vector<unsigned char> out(raw.size(), 0x55);
        EXPECT_EQ(blosc_chunk_decode(chunk.data(), chunk.size(), out.data(), out.size()), int64_t(raw.size()));
        EXPECT_EQ(out, raw) << threads << " threads";
    }
    set_parallel_threads(0);
    std::vector<unsigned char> out(raw.size());
    EXPECT_EQ(blosc_chunk_decode(chunk.data(), chunk.size(), out.data(), out.size() - 1), -1);
    for (size_t len = 0; len < chunk.size(); len += 97)
        EXPECT_EQ(blosc_chunk_decode(chunk.data(), len, out.data(), out.size()), -1) << len;
    // Any byte of the header or the block starts changed: a refusal, or the
    // values Blosc's own reading of the changed header gives: the frame (a
    // byte Blosc does not use, a chunk length beyond the stored one), or
    // with the shuffle flag cleared, the blocks as stored, still shuffled.
    std::vector<unsigned char> unshuffled;
    for (size_t k = 0; k * block < raw.size(); k++) {
        const std::vector<unsigned char> part(raw.begin() + long(k * block),
                                              raw.begin() + long(std::min(raw.size(), (k + 1) * block)));
        const auto shuffled = blosc_byte_shuffle(part, 4);
        unshuffled.insert(unshuffled.end(), shuffled.begin(), shuffled.end());
    }
    const size_t heads = 16 + 4 * 38;
    for (size_t at = 0; at < heads; at++) {
        for (unsigned char x : {0x01, 0x80, 0xff}) {
            auto bad = chunk;
            bad[at] ^= x;
            std::fill(out.begin(), out.end(), 0x55);
            const int64_t r = blosc_chunk_decode(bad.data(), bad.size(), out.data(), out.size());
            if (r < 0) continue;
            EXPECT_EQ(r, int64_t(raw.size())) << at;
            EXPECT_TRUE(out == raw || (at == 2 && x == 0x01 && out == unshuffled)) << at << " " << int(x);
        }
    }
}

// Blosc's rules as its library reads a chunk: a block of 128 or more
// elements is split into a stream per byte, of fewer it is one stream; a
// block need not hold whole elements (the bytes after them are left as
// they are); a stream that decodes short, or a stored chunk cut short, is
// damage; a compressor only Blosc's library decodes is said to be so.
TEST(BloscChunk, ReadsAsBloscsLibraryReads)
{
    struct Case {
        const char *what;
        size_t bytes, esize;
        unsigned flags, format;
        size_t streams;
    } cases[] = {
        // (0x10: the writer says the block is not split)
        {"128 elements, split", 512, 4, 0x01, 1, 4},
        {"127 elements, one stream", 508, 4, 0x01, 1, 1},
        {"128 elements of zlib, split", 512, 4, 0x01, 3, 4},
        {"no whole elements, byte shuffle", 30020, 3, 0x01 | 0x10, 1, 1},
        {"no whole elements, typesize 7", 30020, 7, 0x01 | 0x10, 3, 1},
        {"whole groups of 8 and a tail, bit shuffle", 8 * 7 * 9 + 5, 7, 0x04 | 0x10, 1, 1},
        {"no whole groups of 8, bit shuffle", 7 * 7 + 3, 7, 0x04, 1, 1},
    };
    for (const Case &c : cases) {
        const auto raw = random_bytes(c.bytes, unsigned(c.bytes), 4);
        auto chunk = blosc_one_block(raw, c.esize, c.flags & ~0x04u, c.format, c.streams);
        std::vector<unsigned char> expected = raw;
        if (c.flags & 0x04) {
            // Bit-shuffled whole groups of eight, the rest as stored.
            const size_t n = c.bytes / c.esize, groups = n % 8 == 0 ? n : 0;
            std::vector<unsigned char> shuffled(raw);
            if (groups) bitshuffle_block_reference(raw.data(), shuffled.data(), groups, c.esize);
            chunk = blosc_one_block(shuffled, c.esize, c.flags & 0x10, c.format, c.streams);
            chunk[2] = static_cast<unsigned char>(chunk[2] | 0x04);
            if (!groups) expected = raw;
        }
        std::vector<unsigned char> out(raw.size(), 0x55);
        EXPECT_EQ(blosc_chunk_decode(chunk.data(), chunk.size(), out.data(), out.size()), int64_t(raw.size()))
            << c.what;
        EXPECT_EQ(out, expected) << c.what;
    }
    // Streams that decode 64 bytes short, of LZ4 and of zlib.
    const auto raw = random_bytes(1024, 5, 4);
    std::vector<unsigned char> out(raw.size());
    for (unsigned format : {1u, 3u}) {
        const auto shorter = blosc_one_block(raw, 4, 0x01 | 0x10, format, 1, 64);
        EXPECT_EQ(blosc_chunk_decode(shorter.data(), shorter.size(), out.data(), out.size()), -1) << format;
        const auto split_shorter = blosc_one_block(raw, 4, 0x01, format, 4, 64);
        EXPECT_EQ(blosc_chunk_decode(split_shorter.data(), split_shorter.size(), out.data(), out.size()), -1)
            << format;
    }
    // A stored chunk that is 16 bytes (or 1 byte) shorter than its header says.
    std::vector<unsigned char> stored(16 + raw.size());
    stored[0] = 2;
    stored[2] = 0x02 | 0x20;
    stored[3] = 4;
    put_le32(stored, 4, uint32_t(raw.size()));
    put_le32(stored, 8, uint32_t(raw.size()));
    put_le32(stored, 12, uint32_t(stored.size()));
    memcpy(stored.data() + 16, raw.data(), raw.size());
    EXPECT_EQ(blosc_chunk_decode(stored.data(), stored.size(), out.data(), out.size()), int64_t(raw.size()));
    EXPECT_EQ(out, raw);
    for (size_t cut : {16u, 1u}) {
        // A buffer of exactly the cut length, so that the sanitizers see a read past it.
        const std::vector<unsigned char> cut_chunk(stored.begin(), stored.end() - long(cut));
        EXPECT_EQ(blosc_chunk_decode(cut_chunk.data(), cut_chunk.size(), out.data(), out.size()), -1) << cut;
    }
    // BloscLZ, Snappy and Zstd: whole as far as can be told, decoded by Blosc's
    // library; a compressor Blosc has no number for is damage.
    auto other = blosc_one_block(raw, 4, 0x01 | 0x10, 1, 1);
    for (unsigned format : {0u, 2u, 4u, 5u, 7u}) {
        other[2] = static_cast<unsigned char>((other[2] & 0x1f) | (format << 5));
        EXPECT_EQ(blosc_chunk_decode(other.data(), other.size(), out.data(), out.size()),
                  format <= 4 ? BLOSC_DECODED_ELSEWHERE : -1)
            << format;
    }
}

TEST(Lz4Chunk, DecodesCompressedAndRawBlocksAndRefusesDamage)
{
    const auto raw = random_bytes(10000, 4, 3);
    auto noise = random_bytes(700, 8);  // does not compress: stored raw
    std::vector<unsigned char> mixed(raw);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    for (size_t block : {512u, 4096u, 20000u}) {
        const auto chunk = encode_lz4(mixed, block);
        std::vector<unsigned char> out(mixed.size());
        EXPECT_EQ(lz4_chunk_decode(chunk.data(), chunk.size(), out.data(), out.size()), int64_t(mixed.size()));
        EXPECT_EQ(out, mixed);
        for (size_t len = 0; len < chunk.size(); len += 53)
            EXPECT_EQ(lz4_chunk_decode(chunk.data(), len, out.data(), out.size()), -1) << len;
        EXPECT_EQ(lz4_chunk_decode(chunk.data(), chunk.size(), out.data(), out.size() - 1), -1);
    }
    std::vector<unsigned char> zero_block;
    put_be64(zero_block, 100);
    put_be32(zero_block, 0);
    std::vector<unsigned char> out(100);
    EXPECT_EQ(lz4_chunk_decode(zero_block.data(), zero_block.size(), out.data(), out.size()), -1);
}

TEST(LzfChunk, DecodesAndReportsTooLittleRoomApartFromDamage)
{
    const auto raw = random_bytes(5000, 6, 4);
    std::vector<unsigned char> packed(raw.size() * 2);
    const unsigned c = lzf_compress(raw.data(), unsigned(raw.size()), packed.data(), unsigned(packed.size()));
    ASSERT_GT(c, 0u);
    std::vector<unsigned char> out(raw.size());
    EXPECT_EQ(lzf_chunk_decode(packed.data(), c, out.data(), out.size()), int64_t(raw.size()));
    EXPECT_EQ(out, raw);
    EXPECT_EQ(lzf_chunk_decode(packed.data(), c, out.data(), out.size() / 2), -2);
    const unsigned char garbage[] = {0xe0, 0xff, 0xff, 0x00, 0x00};
    EXPECT_EQ(lzf_chunk_decode(garbage, sizeof garbage, out.data(), out.size()), -1);
}

// A frame-sized chunk is decoded on several cores: every block lands where
// one pass would put it, and a damaged block far into the chunk still fails
// the whole chunk.
TEST(BitshuffleChunk, LargeChunkDecodedInPartsMatchesAndFailsWhole)
{
    const size_t esize = 4, count = 1500 * 2048 + 5, block = 2048;
    const auto raw = random_bytes(count * esize, 4242, 5);
    auto chunk = encode_bitshuffle(raw, esize, block);
    std::vector<unsigned char> out(raw.size(), 0x55);
    ASSERT_EQ(
        bitshuffle_chunk_decode(chunk.data(), chunk.size(), esize, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()),
        int64_t(raw.size()));
    EXPECT_EQ(out, raw);

    // The last block's data cut short: its LZ4 stream cannot be decoded.
    size_t pos = 12, last = 0;
    for (size_t done = 0; done + 8 <= count - count % 8; done += block) {
        last = pos;
        pos += 4 + ((size_t(chunk[pos]) << 24) | (size_t(chunk[pos + 1]) << 16) | (size_t(chunk[pos + 2]) << 8) |
                    chunk[pos + 3]);
    }
    chunk[last + 4 + 1] ^= 0xff;
    chunk[last + 4 + 2] ^= 0xff;
    EXPECT_EQ(
        bitshuffle_chunk_decode(chunk.data(), chunk.size(), esize, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size()),
        -1);
}

// Bitshuffle's parameters as its filter stores them, read once: the
// compression inside, which process decodes it, and how a chunk of it is
// laid out. Under compression 3 (Zstandard) a chunk with no framed header
// whose length is a whole chunk is plain, as the plugins that know no
// Zstandard write it there; a framed chunk stays framed; a chunk of neither
// form is refused; nothing is taken for plain where a whole chunk's length is
// not known exactly.
TEST(BitshuffleChunk, PlainChunksUnderZstandardByTheOneRule)
{
    const unsigned zstd_cd[] = {0, 4, 4, 0, 3, 3};
    const bitshuffle_step b = bitshuffle_step_of(zstd_cd, 6);
    EXPECT_EQ(b.elem_size, 4u);
    EXPECT_EQ(b.block_size, 0u);
    EXPECT_EQ(b.compression, BSHUF_COMPRESS_ZSTD);
    EXPECT_FALSE(b.decoded_in(hdf5_process::viewer));
    EXPECT_TRUE(b.decoded_in(hdf5_process::reading_process));
    const unsigned lz4_cd[] = {0, 4, 4, 0, 2}, other_cd[] = {0, 4, 4, 0, 7}, none_cd[] = {0, 4, 4};
    for (hdf5_process p : {hdf5_process::viewer, hdf5_process::reading_process}) {
        EXPECT_TRUE(bitshuffle_step_of(lz4_cd, 5).decoded_in(p));
        EXPECT_TRUE(bitshuffle_step_of(none_cd, 3).decoded_in(p));
        EXPECT_FALSE(bitshuffle_step_of(other_cd, 5).decoded_in(p));
    }
    EXPECT_EQ(bitshuffle_step_of(none_cd, 3).compression, BSHUF_COMPRESS_NONE);
    EXPECT_EQ(bitshuffle_step_of(none_cd, 2).elem_size, 0u);

    // A chunk of 64 x 48 4-byte values (12,288 bytes: blocks of bitshuffle's
    // default 2,048 elements), plain and framed.
    const auto raw = random_bytes(64 * 48 * 4, 1000, 9);
    std::vector<unsigned char> plain(raw.size());
    for (size_t pos = 0; pos < 3072; pos += 2048) {
        const size_t n = std::min<size_t>(2048, 3072 - pos);
        bitshuffle_block_reference(raw.data() + pos * 4, plain.data() + pos * 4, n, 4);
    }
    const auto framed = encode_bitshuffle(raw, 4, 2048, true);
    const auto whole = [&raw](uint64_t n) { return n == raw.size(); };
    const auto never = [](uint64_t) { return false; };
    std::vector<unsigned char> out(raw.size());
    auto decode = [&](const std::vector<unsigned char> &chunk, unsigned form) {
        std::fill(out.begin(), out.end(), 0x55);
        return bitshuffle_chunk_decode(chunk.data(), chunk.size(), b.elem_size, form, b.block_size, out.data(),
                                       out.size());
    };
    ASSERT_EQ(b.chunk_form(plain.data(), plain.size(), whole), BSHUF_COMPRESS_NONE);
    EXPECT_EQ(decode(plain, BSHUF_COMPRESS_NONE), int64_t(raw.size()));
    EXPECT_EQ(out, raw);
    ASSERT_EQ(b.chunk_form(framed.data(), framed.size(), whole), BSHUF_COMPRESS_ZSTD);
    EXPECT_EQ(decode(framed, BSHUF_COMPRESS_ZSTD), int64_t(raw.size()));
    EXPECT_EQ(out, raw);
    // A plain chunk four bytes short is neither: taken as framed, it fails.
    const std::vector<unsigned char> cut(plain.begin(), plain.end() - 4);
    EXPECT_EQ(b.chunk_form(cut.data(), cut.size(), whole), BSHUF_COMPRESS_ZSTD);
    EXPECT_EQ(decode(cut, b.chunk_form(cut.data(), cut.size(), whole)), -1);
    // A whole chunk's length whose first 8 bytes say the chunk's bytes is a
    // framed header, however long it is.
    auto header_first = plain;
    for (int i = 0; i < 8; i++) header_first[size_t(i)] = (uint64_t(raw.size()) >> (8 * (7 - i))) & 0xff;
    EXPECT_EQ(b.chunk_form(header_first.data(), header_first.size(), whole), BSHUF_COMPRESS_ZSTD);
    // No rule where a whole chunk is not known, nor under another compression.
    EXPECT_EQ(b.chunk_form(plain.data(), plain.size(), never), BSHUF_COMPRESS_ZSTD);
    EXPECT_EQ(bitshuffle_step_of(lz4_cd, 5).chunk_form(plain.data(), plain.size(), whole), BSHUF_COMPRESS_LZ4);
}

}  // namespace test_hdf5_decode_filters
