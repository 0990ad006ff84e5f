// Byte-order and bit-order buffer operations, and the MAR header swap.
// gtest first: the X headers behind helpers.h define None and Bool.
#include <gtest/gtest.h>

#include "common/helpers.h"
#include "common/image_record.h"
#include "imagefiles/readers.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_byteswap {

namespace {

using bytes = std::vector<unsigned char>;

bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i);
    return b;
}

}  // namespace

// Whole words are changed; bytes after the last whole word stay as they are.
TEST(ByteSwap, BufferOperationsOnWholeWordsOnly)
{
    struct row {
        const char *what;
        void (*op)(void *, size_t);
        size_t length;
        bytes expected;
    };
    const row rows[] = {
        {"swab16 odd", swab16_buffer, 7, {1, 0, 3, 2, 5, 4, 6}},
        {"swab16 one byte", swab16_buffer, 1, {0}},
        {"swab32", swab32_buffer, 8, {3, 2, 1, 0, 7, 6, 5, 4}},
        {"swab32 ragged", swab32_buffer, 11, {3, 2, 1, 0, 7, 6, 5, 4, 8, 9, 10}},
        {"swab32 short", swab32_buffer, 3, {0, 1, 2}},
        {"swab32_words ragged", swab32_words, 6, {3, 2, 1, 0, 4, 5}},
        {"swab32_words short", swab32_words, 2, {0, 1}},
        {"halfwords", swap_halfwords32_buffer, 10, {2, 3, 0, 1, 6, 7, 4, 5, 8, 9}},
        {"halfwords short", swap_halfwords32_buffer, 3, {0, 1, 2}},
        {"words64", swap_words64_buffer, 19, {4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 16, 17, 18}},
        {"words64 short", swap_words64_buffer, 7, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        bytes b = counting(r.length + 3);  // three guard bytes never touched
        r.op(b.data(), r.length);
        bytes want = r.expected;
        for (size_t i = r.length; i < r.length + 3; i++) want.push_back(uint8_t(i));
        EXPECT_EQ(b, want);
    }

    // Unaligned start: the operations work on any address.
    bytes b = counting(9);
    swab32_buffer(b.data() + 1, 8);
    EXPECT_EQ(b, (bytes{0, 4, 3, 2, 1, 8, 7, 6, 5}));

    // Zero lengths leave everything alone.
    b = counting(4);
    swab16_buffer(b.data(), 0);
    swab32_words(b.data(), 0);
    swap_words64_buffer(b.data(), 0);
    reverse_bit_order(b.data(), 0);
    EXPECT_EQ(b, counting(4));
}

TEST(ByteSwap, SingleWordBitsAndHostOrder)
{
    uint32_t w = 0x11223344u;
    swap_halfwords32(&w);
    EXPECT_EQ(w, 0x33441122u);

    // Twice is the identity for every swap.
    bytes b = counting(21), original = b;
    for (auto op : {swab16_buffer, swab32_buffer, swab32_words, swap_halfwords32_buffer, swap_words64_buffer,
                    reverse_bit_order}) {
        op(b.data(), b.size());
        op(b.data(), b.size());
        EXPECT_EQ(b, original);
    }

    bytes bits = {0x01, 0x80, 0xF0, 0x0F, 0xA5, 0x3C, 0x12, 0x00, 0xFF};
    reverse_bit_order(bits.data(), 8);
    EXPECT_EQ(bits, (bytes{0x80, 0x01, 0x0F, 0xF0, 0xA5, 0x3C, 0x48, 0x00, 0xFF}));

    const uint16_t probe = 0x0102;
    unsigned char first;
    memcpy(&first, &probe, 1);
    EXPECT_EQ(is_big_endian(), first == 0x01 ? 1 : 0);
    EXPECT_EQ(is_big_endian(), 0);  // the supported hosts are little-endian
}

// A big-endian MAR header becomes readable: the 25 numeric words (integers
// and floats) are reversed, the date text is kept and ended at byte 124.
TEST(ByteSwap, MarHeaderWordsSwappedDateKept)
{
    image_record rec;
    memset(&rec, 0, sizeof rec);
    unsigned char *raw = reinterpret_cast<unsigned char *>(&rec);
    auto put_be = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; i++) raw[offset + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
    };
    for (int word = 0; word < 10; word++) put_be(size_t(word) * 4, uint32_t(1200 + word));
    auto float_bits = [](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return u;
    };
    for (int word = 10; word < 25; word++) put_be(size_t(word) * 4, float_bits(0.5f + float(word)));
    memcpy(raw + 100, "14-DEC-2026 14:00:00 XY", 24);
    raw[124] = 'Z';
    raw[125] = 'Q';
    raw[2399] = 0x77;

    swap_mar_header(&rec);

    EXPECT_EQ(rec.total_pixels_x, 1200);
    EXPECT_EQ(rec.total_pixels_y, 1201);
    EXPECT_EQ(rec.programmed_exp_time_units, 1209);
    EXPECT_FLOAT_EQ(rec.programmed_exposure_time, 10.5f);
    EXPECT_FLOAT_EQ(rec.p_x, 15.5f);
    EXPECT_FLOAT_EQ(rec.lambda, 19.5f);
    EXPECT_FLOAT_EQ(rec.distance, 20.5f);
    EXPECT_FLOAT_EQ(rec.multiplier, 24.5f);
    EXPECT_EQ(memcmp(rec.scanning_date_time, "14-DEC-2026 14:00:00 XY", 24), 0);
    EXPECT_EQ(raw[124], 0);
    EXPECT_EQ(raw[125], 'Q');
    EXPECT_EQ(raw[2399], 0x77);
    EXPECT_EQ(rec.data, nullptr);
}

}  // namespace test_byteswap
