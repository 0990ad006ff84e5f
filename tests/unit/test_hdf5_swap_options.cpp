// The -swap, -swaw and -swadw options on HDF5 data: the exchanges apply to the
// values as stored, before they are widened to 32 bits. The expected values are
// the fixture's own numbers (scripts/make-fixtures-hdf5.py) exchanged here by
// plain arithmetic.
#include "hdf5_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace test_hdf5_swap_options {

using namespace hdf5_test;

namespace {

class Hdf5SwapOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture_dir();
        reset_reader_state();
    }
    void TearDown() override { reset_reader_state(); }
};

// The fixture's "types.h5" values before their type: (index mod 200) - 50.
int fixture_value(size_t i) { return int(i % 200) - 50; }

uint16_t bytes_exchanged16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

uint32_t halves_exchanged32(uint32_t v) { return (v >> 16) | (v << 16); }

uint32_t bytes_exchanged32(uint32_t v)
{
    return uint32_t(bytes_exchanged16(uint16_t(v))) << 16 | bytes_exchanged16(uint16_t(v >> 16));
}

}  // namespace

TEST_F(Hdf5SwapOptions, ExchangesApplyToTheStoredValues)
{
    struct row {
        const char *path;
        int swab, swaw;
        int32_t (*expected)(int stored);
    };
    const row rows[] = {
        {"/t/i16", 1, 0, [](int v) { return int32_t(int16_t(bytes_exchanged16(uint16_t(int16_t(v))))); }},
        {"/t/u16", 1, 0, [](int v) { return int32_t(bytes_exchanged16(uint16_t(std::abs(v)))); }},
        {"/t/u32", 0, 1, [](int v) { return int32_t(halves_exchanged32(uint32_t(std::abs(v)))); }},
        // Both: every 32-bit value is read in the other byte order.
        {"/t/i32", 1, 1, [](int v) { return int32_t(bytes_exchanged32(uint32_t(int32_t(v)))); }},
    };
    for (const row &r : rows) {
        reset_reader_state();
        swap_bytes = r.swab;
        swap_words = r.swaw;
        ASSERT_EQ(read_file(fixture("types.h5"), r.path), 1) << r.path;
        const auto got = pixels(marimage);
        ASSERT_EQ(got.size(), size_t(24 * 40)) << r.path;
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], r.expected(fixture_value(i))) << r.path << " " << i;
    }
}

// A 32-bit sum of frames read one by one (a chunk, or no chunk, per frame):
// every frame is exchanged, the first as well as the rest. The expected
// values are the fixture's frames (stack_u32.npy) exchanged and added here.
TEST_F(Hdf5SwapOptions, EveryFrameOfA32BitSumIsExchanged)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u32.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const size_t n = shape[1] * shape[2];
    struct row {
        const char *path;
        int swab, swaw;
        uint32_t (*exchanged)(uint32_t stored);
    };
    const row rows[] = {
        {"/f/plain_chunked", 0, 1, halves_exchanged32},
        {"/f/lzf", 0, 1, halves_exchanged32},
        {"/f/contiguous", 0, 1, halves_exchanged32},
        {"/f/plain_chunked", 1, 1, bytes_exchanged32},
        {"/f/contiguous", 1, 0,
         [](uint32_t v) {
             return uint32_t(bytes_exchanged16(uint16_t(v))) | uint32_t(bytes_exchanged16(uint16_t(v >> 16)))
                                                                   << 16;
         }},
    };
    const int first = 2, thickness = 3;
    for (const row &r : rows) {
        reset_reader_state();
        swap_bytes = r.swab;
        swap_words = r.swaw;
        current_slab = first;
        slab_thickness = thickness;
        slab_combine_sum = 1;
        ASSERT_EQ(read_file(fixture("filters.h5"), r.path), 1) << r.path;
        std::vector<int32_t> want(n);
        for (size_t i = 0; i < n; i++) {
            uint32_t sum = 0;
            for (int k = first; k < first + thickness; k++) sum += r.exchanged(uint32_t(all[size_t(k) * n + i]));
            want[i] = int32_t(sum);
        }
        const auto got = pixels(marimage);
        ASSERT_EQ(got.size(), n) << r.path;
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(got[i], want[i]) << r.path << " swab " << r.swab << " swaw " << r.swaw << " pixel " << i;
    }
}

}  // namespace test_hdf5_swap_options
