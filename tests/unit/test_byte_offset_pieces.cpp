// The byte-offset decode in pieces, as a followed decode runs it: every
// value the same as the values encoded, whichever form (1, 3, 7 or 15 bytes)
// a difference takes where one piece ends and the next begins; the followers
// told of each piece in order, ending with every value; a stream that runs
// out of bytes gives the values it holds and no more.
#include <gtest/gtest.h>

#include "imagefiles/decode_follow.h"
#include "imagefiles/minicbf.h"

#include <cstdint>
#include <random>
#include <vector>

namespace test_byte_offset_pieces {

namespace {

// A difference in its shortest byte-offset form, little-endian.
void encode(int64_t d, std::vector<unsigned char> *out)
{
    auto put = [out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    if (d > -128 && d < 128) {
        put(uint64_t(d), 1);
    } else if (d > -32768 && d < 32768) {
        put(0x80, 1);
        put(uint64_t(d), 2);
    } else if (d > INT32_MIN && d <= INT32_MAX) {
        put(0x80, 1);
        put(0x8000, 2);
        put(uint64_t(d), 4);
    } else {
        put(0x80, 1);
        put(0x8000, 2);
        put(0x80000000u, 4);
        put(uint64_t(d), 8);
    }
}

std::vector<size_t> told;  // what the followers were told
bool begin_recording(const int32_t *, int, int)
{
    told.clear();
    return true;
}
void record_advance(size_t done) { told.push_back(done); }
void end_recording(bool) {}

struct recording_followers {
    recording_followers()
    {
        follow_decode.begin = begin_recording;
        follow_decode.advance = record_advance;
        follow_decode.finish = end_recording;
    }
    ~recording_followers() { follow_decode = decode_followers(); }
};

constexpr size_t PIECE = size_t(1) << 18;  // the decode's piece, in values

}  // namespace

TEST(ByteOffsetPieces, EveryFormAcrossPieceEndsDecodesAsEncoded)
{
    recording_followers recording;
    // Values around every piece end reached by each form of difference, and
    // ordinary small differences elsewhere.
    const size_t n = 3 * PIECE + 17;
    std::vector<int32_t> want(n);
    std::mt19937 random(7);
    const int64_t jumps[] = {5, -300, 70000, -3000000000LL};
    int32_t v = 0;
    std::vector<unsigned char> stream;
    for (size_t i = 0; i < n; i++) {
        const size_t from_end = (i + 2) % PIECE;  // the last values of a piece and the first of the next
        int64_t d = int64_t(random() % 21) - 10;
        if (from_end < 4) d = jumps[(i / PIECE + from_end) % 4];
        encode(d, &stream);
        v = int32_t(uint32_t(v) + uint32_t(uint64_t(d)));
        want[i] = v;
    }
    std::vector<int32_t> got(n, -7);
    followed_decode follow(got.data(), int(n), 1);
    ASSERT_TRUE(follow.on());
    EXPECT_EQ(uncompress_byte_offset_followed(stream.data(), stream.size(), got.data(), n, follow), n);
    follow.done();
    long differ = 0;
    for (size_t i = 0; i < n; i++) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0);
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told, (std::vector<size_t>{PIECE, 2 * PIECE, 3 * PIECE, n}));

    // Asked for fewer values than the stream holds: those, no more.
    std::vector<int32_t> part(n, -7);
    followed_decode partly(part.data(), int(n), 1);
    EXPECT_EQ(uncompress_byte_offset_followed(stream.data(), stream.size(), part.data(), PIECE + 3, partly),
              PIECE + 3);
    EXPECT_EQ(std::vector<int32_t>(part.begin(), part.begin() + PIECE + 3),
              std::vector<int32_t>(want.begin(), want.begin() + PIECE + 3));
    EXPECT_EQ(part[PIECE + 3], -7);
}

TEST(ByteOffsetPieces, AStreamCutShortGivesTheValuesItHolds)
{
    recording_followers recording;
    // PIECE + 10 values of one byte, then a 7-byte form cut after 5 bytes.
    std::vector<unsigned char> stream(PIECE + 10, 0x01);
    stream.insert(stream.end(), {0x80, 0x00, 0x80, 0x10, 0x00});
    std::vector<int32_t> got(PIECE + 20, -7);
    followed_decode follow(got.data(), int(got.size()), 1);
    EXPECT_EQ(uncompress_byte_offset_followed(stream.data(), stream.size(), got.data(), got.size(), follow),
              PIECE + 10);
    EXPECT_EQ(got[PIECE + 9], int32_t(PIECE + 10));
    EXPECT_EQ(got[PIECE + 10], -7);
    EXPECT_EQ(told, (std::vector<size_t>{PIECE, PIECE + 10}));
}

}  // namespace test_byte_offset_pieces
