// Value-to-pixel conversion.
//
// Every member maps a value v through the contrast window [lo, hi] onto the
// ncolors levels of `colors` (level L = floor((v - lo) * s + 0.5) with
// s = (ncolors - 1) / (hi - lo)), after the overload and underload marks. Where
// the values allow, each distinct value is mapped once into a 65536-entry
// table and the image is converted by table reads.
#include "imagedisplay/data_to_pixel.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One entry for each value 0..65535. The 32-fold smoothing path uses the same length with its
// indices shifted by 96.
constexpr int TABLE_SIZE = 65536;

void trace_called(const char *name, int64_t count)
{
    if (debug_mode && count >= 1) {
        fprintf(stderr, "Called %s\n", name);
    }
}

void trace_case(int n)
{
    if (debug_mode && n >= 0) {
        fprintf(stderr, "Case %d\n", n);
    }
}

// The width is widened to 64 bits before the product, so a large frame cannot overflow int. An
// empty or negative size gives 0, on which the members return without touching the output.
int64_t pixel_count(int width, int height)
{
    if (width < 1 || height < 1) return 0;
    return static_cast<int64_t>(width) * height;
}

// Keeps n at 1 or more, so that level[0] and level[n - 1] exist, and at MAX_COLORS or less, so
// that level_pixels stays inside its array.
int clamp_levels(int n) { return std::clamp(n, 1, MAX_COLORS); }

// The marks that can occur in this image: decided once per call from the data range.
struct marking {
    bool over, under;
    // Column of a case_table: 0 for both marks, 1 for underload only, 2 for overload only, 3 for
    // neither. Reordering these would make the trace numbers name the wrong case.
    int index() const { return under && over ? 0 : under ? 1 : over ? 2 : 3; }
};

// An overload starts at overload_value itself, an underload strictly below underload_value. The
// answer rests on data_min and data_max, so these must describe the image being converted: with
// data_max below overload_value no pixel is tested for overload at all.
marking active_marking()
{
    return {show_overload == 1 && data_max >= overload_value, show_underload == 1 && data_min < underload_value};
}

// Trace numbers per path (full table, partial table, direct) and marking
// (under+over, under, over, neither); -1 writes none.
using case_table = int[3][4];
// These numbers reach only the debug trace, never a pixel. Where a row repeats them the trace
// cannot tell the markings apart: 0, 1, 0, 1 shows only whether the overload mark is active, and
// 2, 2, 2, 2 shows only the path.
const case_table CASES_T8 = {{0, 1, 0, 1}, {2, 2, 2, 2}, {3, 4, 3, 4}};
const case_table CASES_T16 = {{0, 1, 0, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}};
const case_table CASES_T24 = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

// The pixel of each level, truncated to the output width.
template <typename Out> struct level_pixels {
    // Only the first n entries are filled, so an index has to be clamped to n - 1 before it is
    // used here.
    Out level[MAX_COLORS];
    Out lowest, highest, over, under;
    explicit level_pixels(int n)
    {
        for (int i = 0; i < n; i++) level[i] = static_cast<Out>(colors[i].pixel);
        lowest = level[0];
        highest = level[n - 1];
        over = static_cast<Out>(overload_pixel);
        under = static_cast<Out>(underload_pixel);
    }
};

// A value's colour level between integer bounds: the product in single precision, 0.5 added in double.
struct int_bounds {
    // Held in 64 bits so that v - lo cannot overflow for 32-bit values and bounds.
    int64_t lo, hi;
    float s;
    int top;
    int_bounds(int l, int h, int n) : lo(l), hi(h), top(n - 1)
    {
        // The width of the window is taken in double, where h - l cannot overflow. An empty or
        // inverted window gets 1.0 instead of a division by zero; map_value then never asks for a
        // level, since a value above lo is already at or above hi.
        s = l < h ? static_cast<float>(static_cast<double>(n - 1) / (static_cast<double>(h) - l)) : 1.0f;
    }
    bool below(int64_t v) const { return v <= lo; }
    bool above(int64_t v) const { return v >= hi; }
    int level(int64_t v) const
    {
        // With lo = 100, hi = 300 and 101 levels, s is 0.5; value 151 gives p = 25.5 and so level
        // 26. Adding 0.5 in single precision could round once more: the float just below 0.5 would
        // become 1.0 and land on level 1 instead of 0.
        const float p = static_cast<float>(v - lo) * s;
        const int L = static_cast<int>(std::floor(static_cast<double>(p) + 0.5));
        return std::clamp(L, 0, top);
    }
};

// A value's colour level between double bounds: every product and comparison in double.
struct double_bounds {
    // The bounds may be fractional here, and 32-bit integer bounds convert to double exactly.
    double lo, hi, s;
    int top;
    double_bounds(double l, double h, int n) : lo(l), hi(h), top(n - 1) { s = l < h ? (n - 1) / (h - l) : 1.0; }
    bool below(int64_t v) const { return v <= lo; }
    bool above(int64_t v) const { return v >= hi; }
    int level(int64_t v) const
    {
        // Clamped while still a double, so that the conversion to int gets a number between 0 and
        // top.
        const double L = std::floor((v - lo) * s + 0.5);
        return static_cast<int>(std::clamp(L, 0.0, static_cast<double>(top)));
    }
};

// The order of the tests decides the pixel. The marks come first, so an overloaded value shows its
// mark even when it also lies above the window, and overload wins over underload. The lower bound
// comes before the upper: when lo >= hi the window acts as a threshold, with values up to lo
// getting the lowest colour and larger ones the highest.
template <typename Out, typename Bounds>
inline Out map_value(int64_t v, const Bounds &b, const level_pixels<Out> &px, marking m)
{
    if (m.over && v >= overload_value) return px.over;
    if (m.under && v < underload_value) return px.under;
    if (b.below(v)) return px.lowest;
    if (b.above(v)) return px.highest;
    return px.level[b.level(v)];
}

// One static table per output type, shared by all the conversions of that pixel width. Each
// conversion fills the entries it needs before reading them, so two conversions of the same width
// must not run at the same time. The 32-bit table also serves the smoothing member, which lays it
// out with an offset.
template <typename Out> Out *value_table()
{
    static Out table[TABLE_SIZE];
    return table;
}

// Table reads over the whole frame, spread over the cores (each value's pixel
// depends on that value alone).
template <typename Out> void apply_table(Out *out, const int32_t *values, const Out *table, int64_t count)
{
    // Each range writes only its own part of out, and the table is only read, so the ranges need
    // no locking.
    parallel_ranges(count, int64_t(1) << 18, [=](int64_t begin, int64_t end) {
        int64_t i = begin;
        // Blocks of 16 run while a whole block fits, and the loop after them takes the remaining 0
        // to 15 values: a range of 40 makes two blocks and 8 single reads. The clamp keeps each
        // index inside the table, so -5 reads entry 0 and 70000 reads entry 65535.
        for (; i + 16 <= end; i += 16)
            for (int k = 0; k < 16; k++) out[i + k] = table[std::clamp(values[i + k], 0, TABLE_SIZE - 1)];
        for (; i < end; i++) out[i] = table[std::clamp(values[i], 0, TABLE_SIZE - 1)];
    });
}

// The buffer routines are given a length in bytes, hence the factors 2 and 4. For one-byte pixels
// neither condition holds and nothing is done.
template <typename Out> void swap_bytes_of(Out *p, int64_t count)
{
    if (sizeof(Out) == 2) swab16_buffer(p, static_cast<size_t>(count) * 2);
    if (sizeof(Out) == 4) swab32_buffer(p, static_cast<size_t>(count) * 4);
}

// Picks the public applier by pixel type, so that convert_plain can call one name for the three
// widths and the applier's own trace line still appears.
template <typename Out> void apply(Out *out, const int32_t *values, const Out *table, int64_t count);
template <> void apply<uint8_t>(uint8_t *out, const int32_t *values, const uint8_t *table, int64_t count)
{
    dplinux_t8(out, values, table, count);
}
template <> void apply<uint16_t>(uint16_t *out, const int32_t *values, const uint16_t *table, int64_t count)
{
    dplinux_t16(out, values, table, count);
}
template <> void apply<uint32_t>(uint32_t *out, const int32_t *values, const uint32_t *table, int64_t count)
{
    dplinux_t24(out, values, table, count);
}

// The plain members: one of three evaluation paths, all giving the same pixel.
template <typename Out, typename Bounds, typename B>
void convert_plain(const char *name, const case_table &cases, const int32_t *values, unsigned char *out_bytes,
                   int width, int height, B lo, B hi, int levels)
{
    const int64_t count = pixel_count(width, height);
    if (count < 1 || !values || !out_bytes) return;
    trace_called(name, count);
    const int n = clamp_levels(levels);
    // Copies the colours and mark pixels at the start of the call, so the whole frame is converted
    // with one set of them.
    const level_pixels<Out> px(n);
    const Bounds b(lo, hi, n);
    const marking m = active_marking();
    const bool swap = sizeof(Out) > 1 && swap_pixel_bytes;
    // The buffer must hold count pixels of type Out and be aligned for that type.
    Out *out = reinterpret_cast<Out *>(out_bytes);

    // The choice depends on the range of the data, not on the window: when the data fit, a window
    // reaching far outside 0..65535 still uses the full table.
    if (data_min >= 0 && data_max <= 65535) {
        // Full table: every value 0..65535 is mapped once, so that even a value
        // the statistics missed gets its own colour.
        trace_case(cases[0][m.index()]);
        Out *table = value_table<Out>();
        for (int v = 0; v < TABLE_SIZE; v++) table[v] = map_value(v, b, px, m);
        // Swapping the table once makes each pixel read from it come out in the final byte order,
        // so the output must not be swapped again on this path.
        if (swap) swap_bytes_of(table, TABLE_SIZE);
        apply(out, values, table, count);
        return;
    }
    // The limits are the widest window whose interior still fits the table: lo = -1 makes 0 the
    // first value inside, and hi = 65536 makes 65535 the last. Beyond them each pixel is computed
    // on its own.
    if (hi > 65536 || lo < -1) {
        trace_case(cases[2][m.index()]);
        parallel_ranges(count, int64_t(1) << 18, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; i++) out[i] = map_value<Out>(values[i], b, px, m);
            // Each range swaps just the pixels it has written, so every pixel is swapped once.
            if (swap) swap_bytes_of(out + begin, end - begin);
        });
    } else {
        // Partial table: the window's interior (inside 0..65535) is tabulated,
        // the marks and the two bounds are tested per value.
        trace_case(cases[1][m.index()]);
        Out *table = value_table<Out>();
        // With integer bounds lo = 10 and hi = 20 this gives 11..19, the values strictly between
        // them. The bounds themselves are left to the tests in the loop.
        const int first = static_cast<int>(lo) + 1, last = static_cast<int>(std::ceil(hi)) - 1;
        // Entries outside the window keep what an earlier call left there, so the tests below have
        // to run before the table is read. When lo >= hi nothing is filled, and no value gets as
        // far as the read.
        for (int v = std::max(first, 0); v <= std::min(last, TABLE_SIZE - 1); v++) table[v] = px.level[b.level(v)];
        const int32_t over = overload_value, under = underload_value;
        parallel_ranges(count, int64_t(1) << 18, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; i++) {
                const int32_t v = values[i];
                // Same order as map_value, so both give the same pixel. A value that passes every
                // test is above lo >= -1 and below hi <= 65536, which makes it a valid index even
                // though the data reach outside the table.
                if (m.over && v >= over)
                    out[i] = px.over;
                else if (m.under && v < under)
                    out[i] = px.under;
                else if (b.below(v))
                    out[i] = px.lowest;
                else if (b.above(v))
                    out[i] = px.highest;
                else
                    out[i] = table[v];
            }
            if (swap) swap_bytes_of(out + begin, end - begin);
        });
    }
}

// t8 and t16 forms of the smoothing output: t = v / 32 in single precision.
template <typename Out>
void convert_padsmooth_float(const char *name, const int32_t *values, unsigned char *out_bytes, int width,
                             int height, int lo, int hi, int levels, const int cases[4])
{
    const int64_t count = pixel_count(width, height);
    if (count < 1 || !values || !out_bytes) return;
    trace_called(name, count);
    const int n = clamp_levels(levels);
    const level_pixels<Out> px(n);
    // The marks are decided in unscaled units: data_min and data_max are compared with the plain
    // thresholds, although the values converted here are 32-fold.
    const marking m = active_marking();
    trace_case(cases[m.index()]);
    // Window and thresholds stay unscaled, because each value is divided by 32 before it is
    // compared.
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    const float s =
        lo < hi ? static_cast<float>(static_cast<double>(n - 1) / (static_cast<double>(hi) - lo)) : 1.0f;
    const float fover = static_cast<float>(overload_value), funder = static_cast<float>(underload_value);
    Out *out = reinterpret_cast<Out *>(out_bytes);
    for (int64_t i = 0; i < count; i++) {
        // The factor is a power of two, so fractions of a value survive: with lo = 100, hi = 300
        // and 101 levels, 3232 becomes 101.0 and gets level 1, while 3231 becomes 100.96875 and
        // stays at level 0.
        const float t = static_cast<float>(values[i]) * 0.03125f;
        if (m.over && t >= fover)
            out[i] = px.over;
        else if (m.under && t < funder)
            out[i] = px.under;
        else if (t <= flo)
            out[i] = px.lowest;
        else if (t >= fhi)
            out[i] = px.highest;
        else
            out[i] = px.level[std::clamp(static_cast<int>(std::floor(static_cast<double>((t - flo) * s) + 0.5)), 0,
                                         n - 1)];
    }
    if (sizeof(Out) > 1 && swap_pixel_bytes) swap_bytes_of(out, count);
}

}  // namespace

// ---- Appliers ------------------------------------------------------------------

void dplinux_t8(uint8_t *out, const int32_t *values, const uint8_t *table, int64_t count)
{
    // The table must have all 65536 entries, already in the byte order of the output, since no
    // swap follows here.
    if (count < 1) return;
    trace_called("dplinux_t8", count);
    apply_table(out, values, table, count);
}

void dplinux_t16(uint16_t *out, const int32_t *values, const uint16_t *table, int64_t count)
{
    if (count < 1) return;
    trace_called("dplinux_t16", count);
    apply_table(out, values, table, count);
}

void dplinux_t24(uint32_t *out, const int32_t *values, const uint32_t *table, int64_t count)
{
    if (count < 1) return;
    trace_called("dplinux_t24", count);
    apply_table(out, values, table, count);
}

// ---- Members -------------------------------------------------------------------

void data_to_pixel_t8(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi, int levels)
{
    convert_plain<uint8_t, int_bounds>("data_to_pixel_t8", CASES_T8, values, out, width, height, lo, hi, levels);
}

void data_to_pixel_t16(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                       int levels)
{
    convert_plain<uint16_t, int_bounds>("data_to_pixel_t16", CASES_T16, values, out, width, height, lo, hi,
                                        levels);
}

// Writes four bytes per pixel, so out needs width * height * 4 bytes.
void data_to_pixel_t24(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                       int levels)
{
    convert_plain<uint32_t, int_bounds>("data_to_pixel_t24", CASES_T24, values, out, width, height, lo, hi,
                                        levels);
}

void data_to_pixel_t8_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                             double hi, int levels)
{
    convert_plain<uint8_t, double_bounds>("data_to_pixel_t8_double", CASES_T8, values, out, width, height, lo, hi,
                                          levels);
}

void data_to_pixel_t16_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                              double hi, int levels)
{
    convert_plain<uint16_t, double_bounds>("data_to_pixel_t16_double", CASES_T16, values, out, width, height, lo,
                                           hi, levels);
}

void data_to_pixel_t24_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                              double hi, int levels)
{
    // The 32-bit double member numbers its paths like the 16-bit members.
    convert_plain<uint32_t, double_bounds>("data_to_pixel_t24_double", CASES_T16, values, out, width, height, lo,
                                           hi, levels);
}

void data_to_pixel_t8_padsmooth(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                                int levels)
{
    static const int cases[4] = {3, 4, 5, 6};
    convert_padsmooth_float<uint8_t>("data_to_pixel_t8_padsmooth", values, out, width, height, lo, hi, levels,
                                     cases);
}

void data_to_pixel_t16_padsmooth(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                                 int levels)
{
    // The trace number tells only whether the overload mark is active: 4 with it, 5 without.
    static const int cases[4] = {4, 5, 4, 5};
    convert_padsmooth_float<uint16_t>("data_to_pixel_t16_padsmooth", values, out, width, height, lo, hi, levels,
                                      cases);
}

void data_to_pixel_t24_padsmooth(const int32_t *values, unsigned char *out_bytes, int width, int height, int lo,
                                 int hi, int levels)
{
    const int64_t count = pixel_count(width, height);
    if (count < 1 || !values || !out_bytes) return;
    trace_called("data_to_pixel_t24_padsmooth", count);
    const int n = clamp_levels(levels);
    const level_pixels<uint32_t> px(n);
    const marking m = active_marking();
    // Bounds and thresholds times 32, compared with the 32-fold values.
    const int64_t lo32 = static_cast<int64_t>(lo) * 32, hi32 = static_cast<int64_t>(hi) * 32;
    // In 64 bits, because 32 times a 32-bit threshold can exceed the int range.
    const int64_t over32 = static_cast<int64_t>(overload_value) * 32;
    const int64_t under32 = static_cast<int64_t>(underload_value) * 32;
    // Levels per 32-fold unit: lo = 100, hi = 300 and 101 levels give 100 / 6400 = 0.015625, so
    // 3232 lies 32 units above lo32, reaches 0.5 and rounds up to level 1.
    const float s = lo < hi ? static_cast<float>((n - 1) / ((static_cast<double>(hi) - lo) * 32.0)) : 1.0f;
    auto level_of = [&](int64_t v) {
        const float p = static_cast<float>(v - lo32) * s;
        return px.level[std::clamp(static_cast<int>(std::floor(static_cast<double>(p) + 0.5)), 0, n - 1)];
    };
    uint32_t *out = reinterpret_cast<uint32_t *>(out_bytes);
    // Returns true when it has written the pixel. On false *pixel is untouched and v lies strictly
    // between lo32 and hi32, so the caller must supply the level's pixel.
    auto marked_or_bound = [&](int64_t v, uint32_t *pixel) {
        if (m.over && v >= over32)
            *pixel = px.over;
        else if (m.under && v < under32)
            *pixel = px.under;
        else if (v <= lo32)
            *pixel = px.lowest;
        else if (v >= hi32)
            *pixel = px.highest;
        else
            return false;
        return true;
    };
    // These limits make the interior fit the table once it is shifted by 96: lo = -3 starts at
    // -95, index 1, and hi = 2045 ends at 65439, index 65535.
    if (lo >= -3 && hi32 <= 65440) {
        // Partial table over 32*lo+1 .. 32*hi-1, indices from -95 upward.
        trace_case(1 + m.index());
        constexpr int BASE = 96;
        uint32_t *table = value_table<uint32_t>();
        for (int64_t v = std::max<int64_t>(lo32 + 1, -95); v <= hi32 - 1 && v + BASE < TABLE_SIZE; v++)
            table[v + BASE] = level_of(v);
        for (int64_t i = 0; i < count; i++) {
            const int64_t v = values[i];
            // The table is read only after a false return, which confines v to the entries filled
            // above.
            if (!marked_or_bound(v, &out[i])) out[i] = table[v + BASE];
        }
    } else {
        trace_case(5 + m.index());
        for (int64_t i = 0; i < count; i++) {
            const int64_t v = values[i];
            if (!marked_or_bound(v, &out[i])) out[i] = level_of(v);
        }
    }
    // The table and the level pixels are unswapped in this member, so one swap over the finished
    // frame covers both paths.
    if (swap_pixel_bytes) swap_bytes_of(out, count);
}

// ---- Dispatchers ---------------------------------------------------------------

void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi, int levels)
{
    // Widened first because the absolute value of the smallest int does not fit an int. Beyond a
    // magnitude of 1000000000 in either bound the double members are used, whose products keep 53
    // significant bits instead of 24.
    const bool wide = std::llabs(static_cast<long long>(lo)) > 1000000000LL ||
                      std::llabs(static_cast<long long>(hi)) > 1000000000LL;
    // Any depth other than 1 or 2 is written as 32-bit pixels.
    if (bytes_per_pixel == 1) {
        if (wide)
            data_to_pixel_t8_double(values, out, width, height, lo, hi, levels);
        else
            data_to_pixel_t8(values, out, width, height, lo, hi, levels);
    } else if (bytes_per_pixel == 2) {
        if (wide)
            data_to_pixel_t16_double(values, out, width, height, lo, hi, levels);
        else
            data_to_pixel_t16(values, out, width, height, lo, hi, levels);
    } else {
        if (wide)
            data_to_pixel_t24_double(values, out, width, height, lo, hi, levels);
        else
            data_to_pixel_t24(values, out, width, height, lo, hi, levels);
    }
}

void data_to_pixel_scaled(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                          int levels)
{
    // Only in this case are the values taken as 32-fold; at scale 1.0 they are read as plain
    // values even with padsmooth set, so the caller's buffer has to match. lo and hi are in
    // unscaled units either way.
    if (padsmooth == 1 && scale_factor != 1.0) {
        if (bytes_per_pixel == 1)
            data_to_pixel_t8_padsmooth(values, out, width, height, lo, hi, levels);
        else if (bytes_per_pixel == 2)
            data_to_pixel_t16_padsmooth(values, out, width, height, lo, hi, levels);
        else
            data_to_pixel_t24_padsmooth(values, out, width, height, lo, hi, levels);
        return;
    }
    data_to_pixel(values, out, width, height, lo, hi, levels);
}
