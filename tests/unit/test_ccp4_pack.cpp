// CCP4 packed-image codec: fabio's packer as the independent oracle, round
// trips, hand-built version-2 streams, and truncated or corrupt input.
#include "scratch_dir.h"
#include "common/image_record.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/image_file.h"

#include <gtest/gtest.h>

#include "file_contents.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_ccp4_pack {

namespace {

std::string data_path(const std::string &name) { return std::string(VESK_SOURCE_DIR) + "/tests/data/smv/" + name; }

std::vector<unsigned char> read_all(const std::string &path) { return file_contents<unsigned char>(path); }

std::vector<int16_t> read_raw16(const std::string &path)
{
    std::vector<unsigned char> b = read_all(path);
    std::vector<int16_t> v(b.size() / 2);
    memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// The identifier line's end: the packed stream starts after its second newline.
size_t stream_start(const std::vector<unsigned char> &bytes)
{
    int newlines = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && ++newlines == 2) return i + 1;
    return bytes.size();
}

// Packs through a memory stream and returns the identifier line plus stream.
std::vector<unsigned char> pack(const std::vector<int16_t> &pixels, int x, int y)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_EQ(write_ccp4_pack_stream(pixels.data(), x, y, mem), 1);
    fclose(mem);
    std::vector<unsigned char> out(buf, buf + len);
    free(buf);
    return out;
}

// Decodes with the stdio reader from bytes held in a memory stream.
int unpack_via_stream(const std::vector<unsigned char> &bytes, std::vector<uint16_t> &out)
{
    FILE *in = fmemopen(const_cast<unsigned char *>(bytes.data()), bytes.size(), "rb");
    int r = read_ccp4_pack(out.data(), out.size(), in);
    fclose(in);
    return r;
}

// Exactly-sized heap copy, so that AddressSanitizer sees any read past the end.
std::unique_ptr<unsigned char[]> exact_copy(const unsigned char *p, size_t n)
{
    std::unique_ptr<unsigned char[]> c(new unsigned char[n ? n : 1]);
    if (n) memcpy(c.get(), p, n);
    return c;
}

// LSB-first bit writer for hand-built streams.
struct bit_builder {
    std::vector<unsigned char> bytes;
    size_t bits = 0;
    void put(uint32_t v, unsigned w)
    {
        for (unsigned k = 0; k < w; ++k, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((v >> k) & 1) bytes.back() |= static_cast<unsigned char>(1u << (bits % 8));
        }
    }
};

}  // namespace

TEST(Ccp4Pack, WorkedExampleBytes)
{
    std::vector<unsigned char> packed = pack({10, 12, 11, 13}, 2, 2);
    const std::string id = "\nCCP4 packed image, X: 0002, Y: 0002\n";
    ASSERT_EQ(std::string(packed.begin(), packed.begin() + id.size()), id);
    std::vector<unsigned char> body(packed.begin() + id.size(), packed.end());
    EXPECT_EQ(body, (std::vector<unsigned char>{0x91, 0x12, 0xC8, 0x23, 0x02}));
    int32_t diffs[4];
    int16_t px[4] = {10, 12, 11, 13};
    EXPECT_EQ(ccp4_differences(px, 2, 2, diffs, 0), diffs + 3);
    EXPECT_EQ(diffs[0], 10);
    EXPECT_EQ(diffs[1], 2);
    EXPECT_EQ(diffs[2], -1);
    EXPECT_EQ(diffs[3], 2);
}

// fabio's packer is the oracle: same bytes (ours may end with one more 0x00),
// and its streams decode to the input through all three decoders.
TEST(Ccp4Pack, MatchesFabioPacker)
{
    for (const char *name : {"example", "small_range", "full_range", "zeros", "sparse_spikes", "extremes"}) {
        SCOPED_TRACE(name);
        std::vector<unsigned char> oracle = read_all(data_path(std::string("pack_") + name + ".pck"));
        std::vector<int16_t> raw = read_raw16(data_path(std::string("pack_") + name + ".raw"));
        ASSERT_FALSE(oracle.empty());
        int x = 0, y = 0;
        ASSERT_EQ(sscanf(reinterpret_cast<const char *>(oracle.data()), CCP4_PACK_ID_V1, &x, &y), 2);
        ASSERT_EQ(size_t(x) * size_t(y), raw.size());

        std::vector<unsigned char> ours = pack(raw, x, y);
        if (ours.size() == oracle.size() + 1 && ours.back() == 0) ours.pop_back();
        EXPECT_EQ(ours, oracle);

        std::vector<uint16_t> out16(raw.size(), 0xABCD);
        ASSERT_EQ(unpack_via_stream(oracle, out16), 1);
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(int16_t(out16[i]), raw[i]) << i;

        size_t start = stream_start(oracle);
        auto body = exact_copy(oracle.data() + start, oracle.size() - start);
        std::vector<int32_t> out32(raw.size());
        ASSERT_EQ(unpack_ccp4_buffer(body.get(), oracle.size() - start, x, y, out32.data(), out32.size()), 1);
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(out32[i], raw[i]) << i;
    }
}

TEST(Ccp4Pack, SmallImagesAndLongestChunks)
{
    // 1 x 1 of value 0: one 6-bit header and the trailing-byte rule, 1 byte.
    std::vector<unsigned char> one = pack({0}, 1, 1);
    EXPECT_EQ(one.size() - stream_start(one), 1u);
    // 300 zero differences: chunks of 128, 128, 32, 8, 2, 1, 1 = 42 bits -> 6 bytes.
    std::vector<unsigned char> zeros = pack(std::vector<int16_t>(300, 0), 300, 1);
    std::vector<unsigned char> body(zeros.begin() + stream_start(zeros), zeros.end());
    EXPECT_EQ(body.size(), 6u);
    // The chunk headers (log2 count, width code 0): 7,7,5,3,1,0,0.
    bit_builder expect;
    for (unsigned l : {7u, 7u, 5u, 3u, 1u, 0u, 0u}) expect.put(l, 6);  // the 6th byte is the partial one
    EXPECT_EQ(body, expect.bytes);

    for (int16_t v : {int16_t(0), int16_t(1), int16_t(-1), int16_t(32767), int16_t(-32768)}) {
        std::vector<uint16_t> out(1, 7);
        ASSERT_EQ(unpack_via_stream(pack({v}, 1, 1), out), 1);
        EXPECT_EQ(int16_t(out[0]), v);
    }
}

TEST(Ccp4Pack, RandomRoundTripAcrossBatches)
{
    std::mt19937 rng(7);
    struct Case {
        int x, y, spread;
    } cases[] = {
        {200, 150, 10}, {200, 150, 300}, {173, 97, 65536}, {2, 9000, 50}, {5000, 3, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y) + " spread " + std::to_string(c.spread));
        std::vector<int16_t> px(size_t(c.x) * c.y);
        std::uniform_int_distribution<int> d(0, c.spread - 1);
        for (auto &v : px) v = static_cast<int16_t>(c.spread == 65536 ? d(rng) - 32768 : d(rng) + 100);
        px[0] = -32768;
        px.back() = 32767;
        std::vector<unsigned char> packed = pack(px, c.x, c.y);
        std::vector<uint16_t> out(px.size());
        ASSERT_EQ(unpack_via_stream(packed, out), 1);
        for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(int16_t(out[i]), px[i]) << i;
        size_t start = stream_start(packed);
        std::vector<int32_t> wide(px.size());
        ASSERT_EQ(
            unpack_ccp4_buffer(packed.data() + start, packed.size() - start, c.x, c.y, wide.data(), wide.size()),
            1);
        for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(wide[i], px[i]) << i;
    }
}

TEST(Ccp4Pack, WideImageIdentifierReadsBack)
{
    // 10001 pixels per row are written with five digits; the reader takes them.
    std::vector<int16_t> px(10001 * 2);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int16_t>(i % 977);
    std::vector<unsigned char> packed = pack(px, 10001, 2);
    std::vector<uint16_t> out(px.size());
    ASSERT_EQ(unpack_via_stream(packed, out), 1);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(int16_t(out[i]), px[i]);
}

TEST(Ccp4Pack, Version2StreamWithThreeBitFields)
{
    // 2 x 2 image 3, 1, 2, 2: differences 3, -2, 1, 0 (the last predicted as
    // (2 + 1 + 1 + 3 + 2) / 4 = 2... from p2, p[3-2+1]=p2, p1, p0).
    bit_builder b;
    b.put(2 | (1u << 3), 7);  // four fields of width index 1 = 3 bits
    for (uint32_t v : {3u, 6u /* -2 */, 1u, 0u}) b.put(v, 3);
    std::vector<int32_t> out(4);
    auto body = exact_copy(b.bytes.data(), b.bytes.size());
    ASSERT_EQ(unpack_ccp4_buffer_v2(body.get(), b.bytes.size(), 2, 2, out.data(), out.size()), 1);
    EXPECT_EQ(out, (std::vector<int32_t>{3, 1, 2, 2}));

    // The same through the stream reader, behind text and a zero-size identifier.
    std::string text = "{\nHEADER_BYTES=  512;\nDIM=2;\n}\n\nCCP4 packed image V2, X: 0000, Y: 0002\n"
                       "\nCCP4 packed image V2, X: 0002, Y: 0002\n";
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.end());
    std::vector<uint16_t> out16(4);
    ASSERT_EQ(unpack_via_stream(bytes, out16), 1);
    EXPECT_EQ(out16, (std::vector<uint16_t>{3, 1, 2, 2}));
}

// Every width code of the version-2 table: a one-row image whose chunks use
// codes 0 to 15 in turn, each with the largest positive field of its width
// and its negative (the sign bit set), so that a wrong table entry shifts every
// later field and changes the pixels.
TEST(Ccp4Pack, Version2EveryWidthCode)
{
    const unsigned widths[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32};
    bit_builder b;
    b.put(0, 7);  // code 0: one field of no bits, pixel 0 = 0
    std::vector<int32_t> want = {0};
    for (unsigned code = 1; code < 16; code++) {
        const unsigned w = widths[code];
        const uint32_t m = w == 32 ? 0x7FFFFFFFu : (1u << (w - 1)) - 1;
        b.put(1 | (code << 3), 7);  // two fields
        b.put(m, w);
        b.put(w == 32 ? ~m + 1 : ((1u << w) - m) & ((1u << w) - 1), w);  // -m in w bits
        want.push_back(int32_t(m));  // one row: each pixel is its left neighbour plus the field
        want.push_back(0);
    }
    const int x = int(want.size());
    std::vector<int32_t> out(want.size());
    auto body = exact_copy(b.bytes.data(), b.bytes.size());
    ASSERT_EQ(unpack_ccp4_buffer_v2(body.get(), b.bytes.size(), x, 1, out.data(), out.size()), 1);
    EXPECT_EQ(out, want);

    std::vector<uint16_t> out16(want.size()), want16(want.begin(), want.end());
    size_t used = 0;
    ASSERT_EQ(ccp4_unpack_v2(body.get(), b.bytes.size(), x, 1, out16.data(), out16.size(), &used), 1);
    EXPECT_EQ(out16, want16);
}

TEST(Ccp4Pack, TruncatedStreamsNeverReadPastInput)
{
    std::vector<int16_t> raw = read_raw16(data_path("pack_sparse_spikes.raw"));
    std::vector<unsigned char> oracle = read_all(data_path("pack_sparse_spikes.pck"));
    size_t start = stream_start(oracle);
    size_t full = oracle.size() - start;
    std::vector<int32_t> out(raw.size() + 1);
    for (size_t cut = 0; cut < full; cut += (cut < 64 ? 1 : 37)) {
        SCOPED_TRACE(cut);
        auto body = exact_copy(oracle.data() + start, cut);
        out.back() = 12345;  // canary past the image
        int r = unpack_ccp4_buffer(body.get(), cut, 50, 40, out.data(), raw.size());
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out.back(), 12345);
        // Missing bytes read as all bits set: the same as decoding the cut
        // stream padded with 0xFF bytes.
        std::vector<unsigned char> padded(oracle.begin() + start, oracle.begin() + start + cut);
        padded.resize(full + 4096, 0xFF);
        std::vector<int32_t> ref(raw.size());
        unpack_ccp4_buffer(padded.data(), padded.size(), 50, 40, ref.data(), ref.size());
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), out.begin()));
    }
    // The stream reader carries on with a short stream as the format says.
    std::vector<unsigned char> cut(oracle.begin(), oracle.begin() + start + full / 2);
    std::vector<uint16_t> out16(raw.size());
    EXPECT_EQ(unpack_via_stream(cut, out16), 1);
}

TEST(Ccp4Pack, CorruptStreamsStayInBounds)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        size_t len = rng() % 300;
        std::vector<unsigned char> junk(len);
        for (auto &c : junk) c = static_cast<unsigned char>(rng());
        auto body = exact_copy(junk.data(), len);
        std::vector<int32_t> out(64 * 33 + 1, 0);
        out.back() = -77;
        int r = trial % 2 ? unpack_ccp4_buffer(body.get(), len, 64, 33, out.data(), out.size() - 1)
                          : unpack_ccp4_buffer_v2(body.get(), len, 64, 33, out.data(), out.size() - 1);
        EXPECT_GE(r, 0);
        EXPECT_EQ(out.back(), -77);
    }
}

TEST(Ccp4Pack, SizeAndIdentifierFailures)
{
    std::vector<unsigned char> example = read_all(data_path("pack_example.pck"));
    size_t start = stream_start(example);
    std::vector<int32_t> out(4, 99);
    // Capacity short of the image, or an invalid size: refused, nothing written.
    EXPECT_EQ(unpack_ccp4_buffer(example.data() + start, example.size() - start, 2, 2, out.data(), 3), -1);
    EXPECT_EQ(unpack_ccp4_buffer(example.data() + start, example.size() - start, 0, 2, out.data(), 4), -1);
    EXPECT_EQ(unpack_ccp4_buffer(example.data() + start, example.size() - start, -3, -2, out.data(), 4), -1);
    EXPECT_EQ(out, (std::vector<int32_t>(4, 99)));

    std::vector<uint16_t> small(3, 5);
    EXPECT_EQ(unpack_via_stream(example, small), -1);
    EXPECT_EQ(small, (std::vector<uint16_t>(3, 5)));

    // No identifier line: a failed read, destination left as it was.
    std::string text = "no identifier here\nCCP4 packed image, X: 0000, Y: 0000\n";
    std::vector<unsigned char> none(text.begin(), text.end());
    std::vector<uint16_t> dest(4, 42);
    EXPECT_EQ(unpack_via_stream(none, dest), -1);
    EXPECT_EQ(dest, (std::vector<uint16_t>(4, 42)));

    // A larger destination: the pixels past the image become 0.
    std::vector<uint16_t> big(6, 42);
    ASSERT_EQ(unpack_via_stream(example, big), 1);
    EXPECT_EQ(big, (std::vector<uint16_t>{10, 12, 11, 13, 0, 0}));
}

TEST(Ccp4Pack, ReadPckImageReportsSizeAndLine)
{
    std::string path = data_path("pack_small_range.pck");
    std::vector<int16_t> raw = read_raw16(data_path("pack_small_range.raw"));
    image_file f;
    f.file = fopen(path.c_str(), "rb");
    ASSERT_NE(f.file, nullptr);
    int x = 0, y = 0;
    char text[1024];
    ASSERT_EQ(read_pck_image(nullptr, 0, &f, &x, &y, 1, text, sizeof text), 1);
    fclose(f.file);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, 48);
    EXPECT_STREQ(text, "CCP4 packed image, X: 0064, Y: 0048");
    const uint16_t *v = reinterpret_cast<const uint16_t *>(marimage.data);
    for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(int16_t(v[i]), raw[i]);

    // Without an identifier: X = Y = 0 and a failed read.
    FILE *empty = tmpfile();
    fputs("just text\n", empty);
    rewind(empty);
    image_file g;
    g.file = empty;
    x = y = 7;
    EXPECT_EQ(read_pck_image(nullptr, 0, &g, &x, &y, 1, text, sizeof text), -1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    fclose(empty);
}

TEST(Ccp4Pack, UnopenableFileIsAReportedFailure)
{
    std::vector<int16_t> px(4, 1);
    EXPECT_EQ(write_ccp4_pack(px.data(), 2, 2, "/nonexistent-dir/x.pck"), -1);
    const scratch_dir dir_folder("/tmp/vesk_pck_XXXXXX");
    ASSERT_TRUE(dir_folder);
    const std::string dir = dir_folder.path();
    std::string path = dir + "/a.pck";
    ASSERT_EQ(write_ccp4_pack(px.data(), 2, 2, path.c_str()), 1);
    std::vector<unsigned char> bytes = read_all(path);
    std::vector<uint16_t> out(4);
    ASSERT_EQ(unpack_via_stream(bytes, out), 1);
    EXPECT_EQ(out, (std::vector<uint16_t>(4, 1)));
}

}  // namespace test_ccp4_pack
