// The quicksort, its int form and the counting sort, against std::sort.
#include <gtest/gtest.h>

#include "common/sorting.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace test_sorting {

namespace {

// Elements of `size` bytes: a 1-, 2- or 4-byte key first, then a payload that
// tells equal keys apart, so that ties show whether elements stay intact.
struct element_array {
    size_t size;
    std::vector<unsigned char> bytes;
    size_t count() const { return bytes.size() / size; }
};

size_t key_bytes(size_t size) { return size >= 4 ? 4 : size; }

// Reads the signed key back the way make_elements wrote it. memcpy is used because an element of,
// say, 5 bytes may start at an address not aligned for int32_t. The int64_t result lets one
// comparison serve the three key widths.
int64_t key_of(const unsigned char *e, size_t size)
{
    if (size >= 4) {
        int32_t k;
        memcpy(&k, e, 4);
        return k;
    }
    if (size == 2) {
        int16_t k;
        memcpy(&k, e, 2);
        return k;
    }
    return static_cast<signed char>(e[0]);
}

// The comparator receives two bare pointers and no element size, so compare_keys takes the size
// from here. It must be set before a sort that uses compare_keys.
size_t current_size;
long comparisons;
int compare_keys(const void *a, const void *b)
{
    comparisons++;
    int64_t x = key_of(static_cast<const unsigned char *>(a), current_size);
    int64_t y = key_of(static_cast<const unsigned char *>(b), current_size);
    // Gives -1, 0 or 1 without subtracting the keys: 2000000000 and -2000000000 differ by
    // 4000000000, which an int cannot hold.
    return (x > y) - (x < y);
}

element_array make_elements(size_t size, size_t n, int pattern, std::mt19937 &rng)
{
    element_array a{size, std::vector<unsigned char>(size * n)};
    // Keeps the keys within their width: 100 fits a signed char, 30000 an int16_t and 2000000000
    // an int32_t. Pattern 0 takes rng() modulo 2 * span, at most 4000000000 and so still within
    // uint32_t, then shifts it down: for size 1, 0..199 becomes -100..99.
    const int64_t span = size == 1 ? 100 : size == 2 ? 30000 : 2000000000;
    for (size_t i = 0; i < n; i++) {
        int64_t k;
        switch (pattern) {
        case 0: k = int64_t(rng() % uint32_t(2 * span)) - span; break;  // random
        case 1: k = int64_t(rng() % 3); break;                          // many ties
        case 2: k = int64_t(i) % span; break;                           // ascending
        case 3: k = span - 1 - int64_t(i) % span; break;                // descending
        case 4: k = 7; break;                                           // all equal
        // For n = 8 the keys are 0, 1, 2, 3, 4, 3, 2, 1: up to the middle, then down.
        default: k = int64_t(i < n / 2 ? i : n - i) % span; break;      // organ pipe
        }
        unsigned char *e = &a.bytes[i * size];
        if (size >= 4) {
            int32_t k32 = int32_t(k);
            memcpy(e, &k32, 4);
        } else if (size == 2) {
            int16_t k16 = int16_t(k);
            memcpy(e, &k16, 2);
        } else {
            e[0] = static_cast<unsigned char>(static_cast<signed char>(k));
        }
        // The random payload lets two elements with equal keys differ, so a swap that moved only
        // part of an element leaves a row that was not there before.
        for (size_t b = key_bytes(size); b < size; b++) e[b] = static_cast<unsigned char>(rng());
    }
    return a;
}

std::vector<std::vector<unsigned char>> as_rows(const element_array &a)
{
    std::vector<std::vector<unsigned char>> rows;
    for (size_t i = 0; i < a.count(); i++)
        rows.emplace_back(a.bytes.begin() + long(i * a.size), a.bytes.begin() + long((i + 1) * a.size));
    return rows;
}

}  // namespace

TEST(SortElements, SortsEveryElementSizeAndLengthAndKeepsElementsWhole)
{
    std::mt19937 rng(12345);
    const size_t sizes[] = {1, 2, 3, 4, 5, 8, 12, 16, 20, 24, 40, 64};
    const size_t lengths[] = {0, 1, 2, 6, 7, 8, 9, 40, 41, 100, 1000, 5000};
    for (size_t size : sizes)
        for (size_t n : lengths)
            for (int pattern = 0; pattern < 6; pattern++) {
                current_size = size;
                element_array a = make_elements(size, n, pattern, rng);
                auto before = as_rows(a);
                sort_elements(a.bytes.data(), n, size, compare_keys);
                auto after = as_rows(a);
                for (size_t i = 1; i < n; i++)
                    ASSERT_LE(key_of(after[i - 1].data(), size), key_of(after[i].data(), size))
                        << "size " << size << " n " << n << " pattern " << pattern << " at " << i;
                // Same elements (payloads intact, none lost or doubled).
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
                // Both lists were put in byte order first, so the order of ties does not matter
                // here: the sort need not be stable, but it must return the same elements.
                ASSERT_EQ(before, after) << "size " << size << " n " << n << " pattern " << pattern;
            }
}

TEST(SortElements, UnalignedArraysAndDoublesLargestFirst)
{
    // 8-byte elements at an address that is not a multiple of 8: swapped by bytes.
    std::vector<unsigned char> buffer(8 * 300 + 4);
    std::mt19937 rng(7);
    std::vector<double> values(300);
    // Quarters between -3 and 9.25, exact in a double. With 300 draws from 50 values ties are
    // certain, and the sorted results can be compared for equality.
    for (auto &v : values) v = double(rng() % 50) / 4.0 - 3.0;  // with ties
    memcpy(buffer.data() + 4, values.data(), 8 * values.size());
    auto largest_first = [](const void *a, const void *b) {
        double x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return (x < y) - (x > y);
    };
    sort_elements(buffer.data() + 4, values.size(), 8, largest_first);
    std::vector<double> got(values.size());
    memcpy(got.data(), buffer.data() + 4, 8 * values.size());
    std::sort(values.begin(), values.end(), std::greater<double>());
    EXPECT_EQ(got, values);
}

TEST(SortElements, ShortArraysUseInsertionAndEqualKeysOnePass)
{
    // Fewer than 7 elements, already sorted: insertion sort makes n - 1 comparisons.
    current_size = 4;
    std::vector<int32_t> v = {1, 2, 3, 4, 5, 6};
    comparisons = 0;
    sort_elements(v.data(), v.size(), 4, compare_keys);
    EXPECT_EQ(comparisons, 5);

    // All keys equal: one three-way partition and no recursion, so about one
    // comparison per element plus the pivot choice (a two-way partition would
    // recurse and need n log n).
    std::vector<int32_t> same(4096, 9);
    comparisons = 0;
    sort_elements(same.data(), same.size(), 4, compare_keys);
    // 4096 * log2(4096) would be 49152, far over this bound; the 16 leaves room for the pivot
    // choice.
    EXPECT_LE(comparisons, 4096 + 16);
}

TEST(SwapElements, WordsAndBytes)
{
    alignas(8) unsigned char a[24], b[24];
    for (int i = 0; i < 24; i++) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(100 + i);
    }
    swap_elements(reinterpret_cast<char *>(a), reinterpret_cast<char *>(b), 24, SWAP_WORDS);
    EXPECT_EQ(a[23], 123);
    EXPECT_EQ(b[0], 0);
    swap_elements(reinterpret_cast<char *>(a) + 1, reinterpret_cast<char *>(b) + 1, 3, SWAP_BYTES);
    // After the word swap a holds 100 to 123. The byte swap then takes back just a[1] to a[3],
    // while a[0] and a[4] must stay 100 and 104, which shows that the bytes on either side of the
    // 3 are not touched.
    EXPECT_EQ(a[0], 100);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[3], 3);
    EXPECT_EQ(a[4], 104);
}

TEST(SortInts, MatchesStdSortIncludingExtremes)
{
    int lowest = INT_MIN, highest = INT_MAX;
    // Subtracting would overflow here: INT_MIN - INT_MAX is -4294967295, outside an int.
    EXPECT_LT(compare_ints(&lowest, &highest), 0);
    EXPECT_GT(compare_ints(&highest, &lowest), 0);
    int a = 5, b = 5;
    EXPECT_EQ(compare_ints(&a, &b), 0);

    std::mt19937 rng(99);
    for (size_t n : {0, 1, 2, 5, 6, 7, 8, 41, 361, 2401, 100000})
        for (int pattern = 0; pattern < 4; pattern++) {
            std::vector<int> v(n);
            for (size_t i = 0; i < n; i++) {
                switch (pattern) {
                case 0: v[i] = int(rng()); break;
                case 1: v[i] = int(rng() % 4) - 2; break;
                case 2: v[i] = int(i % 2 ? INT_MIN + int(i) : INT_MAX - int(i)); break;
                default: v[i] = int(n - i); break;
                }
            }
            auto expected = v;
            std::sort(expected.begin(), expected.end());
            sort_ints(v.data(), n, sizeof(int), compare_ints);
            ASSERT_EQ(v, expected) << "n " << n << " pattern " << pattern;
        }
}

TEST(SortIntsCounting, CountsOnlyWhenTheRangeIsSmallForN)
{
    std::mt19937 rng(2024);
    struct Case {
        size_t n;
        int lo, hi;
        bool counted;
    } cases[] = {
        {2401, 0, 47218, true},
        {2401, 0, 47219, false},
        {2401, -5, 100, true},                 // counted at an offset of -5
        {2401, 65536 - 50, 65535 + 50, true},  // above the table: offset too
        {119, 0, 0, false},                    // below 120 values: never
        {120, 0, 2, true},
        {120, 0, 3, false},
        {100000, 0, 65535, true},
        {100000, 0, 65536, false},
        {3000, INT_MIN, INT_MAX, false},  // a range beyond 32 bits
        {3000, INT_MAX - 1000, INT_MAX, true},
        {3000, INT_MIN, INT_MIN + 1000, true},
    };
    // The table brackets the switch between the two ways of sorting: 2401 values are counted at hi
    // - lo = 47218 but not at 47219, 120 values at 2 but not at 3, 100000 at 65535 but not at
    // 65536. Either way the result must be sorted.
    for (const auto &c : cases) {
        std::vector<int> v(c.n);
        // The width is worked out in 64 bits: for INT_MIN to INT_MAX, hi - lo + 1 is 4294967296,
        // which would be 0 in 32 bits and make the % a division by zero.
        for (size_t i = 0; i < c.n; i++)
            v[i] = int(int64_t(c.lo) + int64_t(rng() % (uint64_t(int64_t(c.hi) - c.lo) + 1)));
        // Pins both ends, since random draws could miss lo or hi and narrow the range, and a case
        // one past the limit might then be counted.
        v[0] = c.lo;
        v[c.n - 1] = c.hi;
        auto expected = v;
        std::sort(expected.begin(), expected.end());
        // The counter runs on across cases, so the difference is what tells whether this call
        // counted.
        long before = counting_sort_passes;
        sort_ints_counting(v.data(), c.n, sizeof(int), compare_ints);
        EXPECT_EQ(counting_sort_passes - before, c.counted ? 1 : 0) << c.n << " " << c.lo << ".." << c.hi;
        // A table left dirty by an earlier case would show here as wrong counts.
        ASSERT_EQ(v, expected) << c.n << " " << c.lo << ".." << c.hi;
    }
    int one = 3;
    sort_ints_counting(&one, 1, sizeof(int), compare_ints);
    EXPECT_EQ(one, 3);
}

}  // namespace test_sorting
