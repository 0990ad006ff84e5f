// Value-to-pixel conversion: the contrast mapping, the marks, the three
// evaluation paths, the output widths and the server byte order.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/data_to_pixel.h"
#include "scoped_global.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace test_data_to_pixel {

namespace {

constexpr unsigned long OVER_CELL = 202, UNDER_CELL = 203;

// Level i is drawn with cell 10 + i; overload and underload have their own cells.
struct colour_setup {
    scoped_global<unsigned long> over{overload_pixel, OVER_CELL};
    scoped_global<unsigned long> under{underload_pixel, UNDER_CELL};
    scoped_global<int> show_o{show_overload, 0};
    scoped_global<int> show_u{show_underload, 0};
    scoped_global<int> ovl{overload_value, 65000};
    scoped_global<int> unl{underload_value, -1};
    scoped_global<int> dmin{data_min, 0};
    scoped_global<int> dmax{data_max, 0};
    scoped_global<int> bpp{bytes_per_pixel, 1};
    scoped_global<int> swap{swap_pixel_bytes, 0};
    scoped_global<int> dbg{debug_mode, 0};
    scoped_global<int> pad{padsmooth, 0};
    scoped_global<double> scale{scale_factor, 1.0};
    explicit colour_setup(int n)
    {
        for (int i = 0; i < n; i++) colors[i].pixel = 10 + i;
    }
};

// The mapping of one value, straight from its definition.
unsigned long reference(int64_t v, int lo, int hi, int n)
{
    if (show_overload == 1 && data_max >= overload_value && v >= overload_value) return overload_pixel;
    if (show_underload == 1 && data_min < underload_value && v < underload_value) return underload_pixel;
    if (v <= lo) return colors[0].pixel;
    if (v >= hi) return colors[n - 1].pixel;
    const float s = static_cast<float>(static_cast<double>(n - 1) / (static_cast<double>(hi) - lo));
    const float p = static_cast<float>(v - lo) * s;
    return colors[static_cast<int>(std::floor(static_cast<double>(p) + 0.5))].pixel;
}

template <typename Out>
std::vector<unsigned long> convert(void (*fn)(const int32_t *, unsigned char *, int, int, int, int, int),
                                   const std::vector<int32_t> &v, int lo, int hi, int n)
{
    std::vector<Out> out(v.size());
    fn(v.data(), reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(v.size()), 1, lo, hi, n);
    return std::vector<unsigned long>(out.begin(), out.end());
}

std::string trace_of(void (*fn)(const int32_t *, unsigned char *, int, int, int, int, int),
                     const std::vector<int32_t> &v, int lo, int hi, int n)
{
    std::vector<uint32_t> out(v.size());
    scoped_global<int> dbg(debug_mode, 1);
    testing::internal::CaptureStderr();
    fn(v.data(), reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(v.size()), 1, lo, hi, n);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(DataToPixel, WindowEdgesGiveTheSameLevelsOnEveryPathAndWidth)
{
    colour_setup c(101);
    // Window 0..1000 with 101 levels (s = 0.1).
    const std::vector<int32_t> v = {0, 4, 5, 994, 995, 1000};
    const std::vector<unsigned long> want = {10, 10, 11, 109, 110, 110};
    for (int path = 0; path < 2; path++) {
        data_min = path == 0 ? 0 : -1;  // full table, then partial table
        data_max = 1000;
        EXPECT_EQ(convert<uint8_t>(data_to_pixel_t8, v, 0, 1000, 101), want) << path;
        EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16, v, 0, 1000, 101), want) << path;
        EXPECT_EQ(convert<uint32_t>(data_to_pixel_t24, v, 0, 1000, 101), want) << path;
    }
    // The direct path needs a window below -1: the same picture shifted down by 1000.
    std::vector<int32_t> shifted;
    for (int32_t x : v) shifted.push_back(x - 1000);
    data_min = -1000;
    data_max = 0;
    EXPECT_EQ(convert<uint8_t>(data_to_pixel_t8, shifted, -1000, 0, 101), want);
    EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16, shifted, -1000, 0, 101), want);
    EXPECT_EQ(convert<uint32_t>(data_to_pixel_t24, shifted, -1000, 0, 101), want);
}

TEST(DataToPixel, ThreePathsAgreeWithTheDefinitionOnRandomData)
{
    colour_setup c(64);
    show_overload = 1;
    show_underload = 1;
    overload_value = 4000;
    underload_value = 50;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(0, 5000);
    std::vector<int32_t> v(20000);
    for (auto &x : v) x = dist(rng);
    data_max = 5000;

    struct path_case {
        const char *name;
        int claimed_min, lo, hi;
        const char *t8_case, *t16_case, *t24_case;
    };
    // The same values through each path: full table (data within 0..65535),
    // partial table (a claimed minimum of -1, window inside -1..65536) and
    // direct (window below -1). Both marks are active in all three.
    const path_case cases[] = {
        {"full", 0, 100, 3000, "Case 0\n", "Case 0\n", "Case 1\n"},
        {"partial", -1, 100, 3000, "Case 2\n", "Case 2\n", "Case 5\n"},
        {"direct", -1, -5, 3000, "Case 3\n", "Case 4\n", "Case 9\n"},
    };
    std::vector<unsigned long> first;
    for (const path_case &pc : cases) {
        data_min = pc.claimed_min;
        std::vector<unsigned long> want;
        for (int32_t x : v) want.push_back(reference(x, pc.lo, pc.hi, 64));
        EXPECT_EQ(convert<uint8_t>(data_to_pixel_t8, v, pc.lo, pc.hi, 64), want) << pc.name;
        EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16, v, pc.lo, pc.hi, 64), want) << pc.name;
        EXPECT_EQ(convert<uint32_t>(data_to_pixel_t24, v, pc.lo, pc.hi, 64), want) << pc.name;
        EXPECT_NE(trace_of(data_to_pixel_t8, v, pc.lo, pc.hi, 64).find(pc.t8_case), std::string::npos) << pc.name;
        EXPECT_NE(trace_of(data_to_pixel_t16, v, pc.lo, pc.hi, 64).find(pc.t16_case), std::string::npos)
            << pc.name;
        EXPECT_NE(trace_of(data_to_pixel_t24, v, pc.lo, pc.hi, 64).find(pc.t24_case), std::string::npos)
            << pc.name;
    }
    // Full and partial tables on the very same window give identical pixels.
    data_min = 0;
    auto full = convert<uint8_t>(data_to_pixel_t8, v, -5, 3000, 64);
    data_min = -1;
    auto direct = convert<uint8_t>(data_to_pixel_t8, v, -5, 3000, 64);
    EXPECT_EQ(full, direct);
}

// Frames large enough to be converted on several cores give the pixels of
// the definition on every path, in the server's byte order when it differs.
TEST(DataToPixel, LargeFramesOnEveryPathAndByteOrder)
{
    colour_setup c(64);
    for (int i = 0; i < 64; i++) colors[i].pixel = 0x10203 * (i + 1);
    show_overload = 1;
    overload_value = 60000;
    data_max = 65000;
    std::vector<int32_t> v(3'000'001);
    uint32_t seed = 5;
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = int32_t(seed >> 16) - 2;  // -2 .. 65533
    }
    struct path_case {
        int claimed_min, lo;
    } paths[] = {{0, 100}, {-2, 100}, {-2, -50}};  // full table, partial table, direct
    for (const auto &p : paths)
        for (int swap : {0, 1}) {
            data_min = p.claimed_min;
            swap_pixel_bytes = swap;
            std::vector<uint32_t> out(v.size());
            data_to_pixel_t24(v.data(), reinterpret_cast<unsigned char *>(out.data()), 1000, 3000, p.lo, 30000,
                              64);
            EXPECT_EQ(out[v.size() - 1], 0u);  // beyond width x height: untouched
            std::vector<uint16_t> out16(v.size());
            data_to_pixel_t16(v.data(), reinterpret_cast<unsigned char *>(out16.data()), 1000, 3000, p.lo, 30000,
                              64);
            int bad = 0;
            for (size_t i = 0; i + 1 < v.size() && bad < 5; i++) {
                if (p.claimed_min == 0 && v[i] < 0) continue;  // the full table is only for data within 0..65535
                const uint32_t want = uint32_t(reference(v[i], p.lo, 30000, 64));
                const uint32_t want32 = swap ? __builtin_bswap32(want) : want;
                const uint16_t want16 = swap ? __builtin_bswap16(uint16_t(want)) : uint16_t(want);
                if (out[i] != want32 || out16[i] != want16) {
                    ADD_FAILURE() << "lo " << p.lo << " swap " << swap << " at " << i << " value " << v[i];
                    bad++;
                }
            }
        }
}

TEST(DataToPixel, MarksFollowTheStatisticsAndOverloadWins)
{
    colour_setup c(16);
    show_overload = 1;
    overload_value = 65000;
    // data_max below the threshold: no overload colour even for a value above it.
    data_min = 0;
    data_max = 60000;
    auto out = convert<uint8_t>(data_to_pixel_t8, {65500, 10}, 0, 1000, 16);
    EXPECT_EQ(out[0], 10u + 15);

    // Underload above overload with both marks active: overload wins.
    show_underload = 1;
    underload_value = 70000;
    data_max = 65535;
    out = convert<uint8_t>(data_to_pixel_t8, {65100, 100}, 0, 1000, 16);
    EXPECT_EQ(out[0], OVER_CELL & 0xff);
    EXPECT_EQ(out[1], UNDER_CELL & 0xff);

    // A masked -1 with a window 0..1000 takes the partial path: lowest colour,
    // or the underload cell when -1 lies below the underload value.
    show_underload = 0;
    data_min = -1;
    data_max = 1000;
    EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16, {-1}, 0, 1000, 16)[0], 10u);
    show_underload = 1;
    underload_value = 0;
    EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16, {-1}, 0, 1000, 16)[0], UNDER_CELL);
}

TEST(DataToPixel, EqualBoundsSplitIntoLowestAndHighest)
{
    colour_setup c(8);
    data_max = 100;
    EXPECT_EQ(convert<uint8_t>(data_to_pixel_t8, {49, 50, 51, 99}, 50, 50, 8),
              (std::vector<unsigned long>{10, 10, 17, 17}));
}

// A minimum typed above the maximum in the contrast fields: every value still
// gets a level (the lowest up to the minimum, the highest above it), on every
// width and with the full table, the partial table and the direct path.
TEST(DataToPixel, MinimumAboveMaximumGivesLowestOrHighestLevel)
{
    colour_setup c(8);
    const std::vector<int32_t> v = {-70000, -5, 0, 300, 500, 501, 999, 1000, 65535, 2000000000};
    struct window {
        int lo, hi, dmin, dmax;
    } windows[] = {{500, 100, 0, 65535},
                   {500, 100, -5, 65535},
                   {500, -1, -70000, 2000000000},
                   {1500000000, -1500000000, -70000, 2000000000}};
    for (const window &w : windows) {
        data_min = w.dmin;
        data_max = w.dmax;
        std::vector<unsigned long> want;
        for (int32_t x : v) want.push_back(reference(x, w.lo, w.hi, 8));
        for (int bpp : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(w.lo) + ".." + std::to_string(w.hi) + " at " + std::to_string(bpp));
            bytes_per_pixel = bpp;
            std::vector<uint32_t> out(v.size());
            data_to_pixel(v.data(), reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(v.size()), 1,
                          w.lo, w.hi, 8);
            std::vector<unsigned long> got(v.size());
            for (size_t i = 0; i < v.size(); i++) {
                const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
                got[i] = bpp == 1   ? p[i]
                         : bpp == 2 ? reinterpret_cast<const uint16_t *>(p)[i]
                                    : reinterpret_cast<const uint32_t *>(p)[i];
            }
            EXPECT_EQ(got, want);
        }
    }
}

TEST(DataToPixel, DispatcherChoosesWidthAndDoubleBounds)
{
    colour_setup c(8);
    data_max = 65535;
    std::vector<int32_t> v = {0, 65535};
    std::vector<uint32_t> out(2);
    for (int bpp : {1, 2, 4}) {
        bytes_per_pixel = bpp;
        scoped_global<int> dbg(debug_mode, 1);
        testing::internal::CaptureStderr();
        data_to_pixel(v.data(), reinterpret_cast<unsigned char *>(out.data()), 2, 1, 0, 2000000000, 8);
        const std::string trace = testing::internal::GetCapturedStderr();
        const char *name = bpp == 1   ? "Called data_to_pixel_t8_double\n"
                           : bpp == 2 ? "Called data_to_pixel_t16_double\n"
                                      : "Called data_to_pixel_t24_double\n";
        EXPECT_NE(trace.find(name), std::string::npos) << trace;
        // Data within 0..65535: still the full table.
        EXPECT_NE(trace.find("Case 1\n"), std::string::npos) << trace;
    }
    // A count below 1 leaves the output alone.
    out[0] = 0xdeadbeef;
    data_to_pixel(v.data(), reinterpret_cast<unsigned char *>(out.data()), 0, 1, 0, 10, 8);
    EXPECT_EQ(out[0], 0xdeadbeefu);
}

TEST(DataToPixel, SwappedPixelsAreStoredInServerOrderOnEveryPath)
{
    colour_setup c(4);
    for (int i = 0; i < 4; i++) colors[i].pixel = 0x1234;
    swap_pixel_bytes = 1;
    const std::vector<int32_t> v = {0, 5, 70000, -3};
    struct path_case {
        int dmin, dmax, lo;
    } paths[] = {{0, 65535, 0}, {-3, 70000, 0}, {-3, 70000, -10}};
    for (const auto &p : paths) {
        data_min = p.dmin;
        data_max = p.dmax;
        std::vector<uint16_t> out(v.size());
        data_to_pixel_t16(p.dmax <= 65535 ? std::vector<int32_t>{0, 5, 6, 7}.data() : v.data(),
                          reinterpret_cast<unsigned char *>(out.data()), 4, 1, p.lo, 10, 4);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(out.data());
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_EQ(bytes[2 * i], 0x12) << p.lo;
            EXPECT_EQ(bytes[2 * i + 1], 0x34) << p.lo;
        }
        std::vector<uint32_t> out32(v.size());
        for (int i = 0; i < 4; i++) colors[i].pixel = 0x11223344;
        data_to_pixel_t24(v.data(), reinterpret_cast<unsigned char *>(out32.data()), 4, 1, p.lo, 10, 4);
        for (uint32_t px : out32) EXPECT_EQ(px, 0x44332211u);
        for (int i = 0; i < 4; i++) colors[i].pixel = 0x1234;
    }
}

TEST(DataToPixel, SmoothingOutputMapsLikeThePlainValues)
{
    colour_setup c(32);
    show_overload = 1;
    overload_value = 900;
    data_min = 0;
    data_max = 1000;
    std::vector<int32_t> plain, times32;
    for (int x = -5; x <= 1000; x += 1) {
        plain.push_back(x);
        times32.push_back(32 * x);
    }
    const auto want = convert<uint8_t>(data_to_pixel_t8, plain, 10, 700, 32);
    EXPECT_EQ(convert<uint8_t>(data_to_pixel_t8_padsmooth, times32, 10, 700, 32), want);
    EXPECT_EQ(convert<uint16_t>(data_to_pixel_t16_padsmooth, times32, 10, 700, 32), want);
    EXPECT_EQ(convert<uint32_t>(data_to_pixel_t24_padsmooth, times32, 10, 700, 32), want);
    // A window beyond the small table takes the direct path of the 32-bit member.
    const auto wide = convert<uint8_t>(data_to_pixel_t8, plain, 10, 3000, 32);
    EXPECT_EQ(convert<uint32_t>(data_to_pixel_t24_padsmooth, times32, 10, 3000, 32), wide);

    // data_to_pixel_scaled: smoothing output only when padsmooth is on and the
    // scale is not 1.
    padsmooth = 1;
    scale_factor = 1.0;
    EXPECT_EQ(convert<uint8_t>(data_to_pixel_scaled, plain, 10, 700, 32), want);
    scale_factor = 0.5;
    EXPECT_EQ(convert<uint8_t>(data_to_pixel_scaled, times32, 10, 700, 32), want);
}

}  // namespace test_data_to_pixel
