// In-place sorting. sort_elements is the Bentley-McIlroy three-way quicksort
// ("Engineering a Sort Function", 1993): median-of-three (ninther for large
// arrays) pivots, equal keys gathered at both ends and swapped into the middle,
// insertion sort for short runs. Positions are kept as element indices so that
// no pointer ever leaves the array.
#include "common/sorting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Raised only once the range test has passed, so calls handed on to sort_ints do not count.
long counting_sort_passes = 0;

int compare_ints(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    // Gives -1, 0 or 1: for 3 and 7 it is 0 - 1 = -1. Plain subtraction would overflow for INT_MIN
    // and 1.
    return (x > y) - (x < y);
}

// Moves nothing and needs two or three compares. For 5, 9, 7: 5 < 9, 9 is not below 7, and 5 < 7,
// so c is returned.
char *median3(char *a, char *b, char *c, compare_function compare)
{
    return compare(a, b) < 0 ? (compare(b, c) < 0 ? b : (compare(a, c) < 0 ? c : a))
                             : (compare(b, c) > 0 ? b : (compare(a, c) < 0 ? a : c));
}

int *median3_int(int *a, int *b, int *c)
{
    return *a < *b ? (*b < *c ? b : (*a < *c ? c : a)) : (*b > *c ? b : (*a < *c ? a : c));
}

void swap_elements(char *a, char *b, size_t bytes, int kind)
{
    // Both cases arise in normal partitioning: a pivot already at the front, or an empty block of
    // equal keys.
    if (a == b || bytes == 0) return;
    if (kind == SWAP_BYTES) {
        for (size_t i = 0; i < bytes; i++) {
            char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
        return;
    }
    // Both words are read before either is written. Bytes past the last full word are not
    // exchanged, so the length must be a multiple of 8.
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        uint64_t t, u;
        memcpy(&t, a + i, 8);
        memcpy(&u, b + i, 8);
        memcpy(a + i, &u, 8);
        memcpy(b + i, &t, 8);
    }
}

static int swap_kind_for(const void *base, size_t element_size)
{
    // An aligned base and a size divisible by 8 put every element on a word boundary: 16 bytes
    // give SWAP_WORDS, 12 give SWAP_BYTES.
    if (reinterpret_cast<uintptr_t>(base) % 8 == 0 && element_size % 8 == 0)
        return element_size == 8 ? SWAP_ONE_WORD : SWAP_WORDS;
    return SWAP_BYTES;
}

static void quicksort(char *base, size_t count, size_t es, compare_function compare, int kind)
{
    for (;;) {
        // Signed, because pc can reach -1: with a copied pivot smaller than everything before it,
        // the right scan runs past index 0.
        ptrdiff_t n = static_cast<ptrdiff_t>(count);
        auto at = [&](ptrdiff_t i) { return base + i * static_cast<ptrdiff_t>(es); };

        if (n < 7) {
            for (ptrdiff_t m = 1; m < n; m++)
                for (ptrdiff_t l = m; l > 0 && compare(at(l - 1), at(l)) > 0; l--)
                    swap_elements(at(l), at(l - 1), es, kind);
            return;
        }

        char *pm = at(n / 2);
        if (n > 7) {
            char *pl = at(0);
            char *pn = at(n - 1);
            if (n > 40) {
                // d is an eighth of the array in bytes. For n = 80 the samples are elements 0, 10,
                // 20, then 30, 40, 50, then 59, 69, 79.
                ptrdiff_t d = (n / 8) * static_cast<ptrdiff_t>(es);
                pl = median3(pl, pl + d, pl + 2 * d, compare);
                pm = median3(pm - d, pm, pm + d, compare);
                pn = median3(pn - 2 * d, pn - d, pn, compare);
            }
            pm = median3(pl, pm, pn, compare);
        }

        // The pivot goes to the front, or for one-word elements into a copy.
        uint64_t pivot_copy;
        char *pv;
        // The pivot must hold still while elements are swapped. A copy does so by itself; one at
        // the front is the first element compared, equals itself and so stays in the left equal
        // block until partitioning ends.
        if (kind == SWAP_ONE_WORD) {
            memcpy(&pivot_copy, pm, 8);
            pv = reinterpret_cast<char *>(&pivot_copy);
        } else {
            pv = at(0);
            swap_elements(pv, pm, es, kind);
        }

        // While scanning, [0, pa) and (pd, n) hold keys equal to the pivot, [pa, pb) smaller ones,
        // (pc, pd] larger ones, and [pb, pc] is still unexamined.
        ptrdiff_t pa = 0, pb = 0, pc = n - 1, pd = n - 1;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(at(pb), pv)) <= 0) {
                if (r == 0) {
                    swap_elements(at(pa), at(pb), es, kind);
                    pa++;
                }
                pb++;
            }
            while (pb <= pc && (r = compare(at(pc), pv)) >= 0) {
                if (r == 0) {
                    swap_elements(at(pc), at(pd), es, kind);
                    pd--;
                }
                pc--;
            }
            if (pb > pc) break;
            // Both scans have stopped: pb is on a larger key and pc on a smaller one, so one swap
            // places both.
            swap_elements(at(pb), at(pc), es, kind);
            pb++;
            pc--;
        }

        // Equal blocks from both ends into the middle.
        ptrdiff_t s = std::min(pa, pb - pa);
        // Only the shorter of the two blocks needs to move, since order inside them does not
        // matter. With pa = 2 and pb = 7, elements 0-1 trade with 5-6, leaving five smaller keys
        // in front. A block may span several words, so one-word elements use SWAP_WORDS here.
        swap_elements(at(0), at(pb - s), static_cast<size_t>(s) * es,
                      kind == SWAP_BYTES ? SWAP_BYTES : SWAP_WORDS);
        s = std::min(pd - pc, n - 1 - pd);
        swap_elements(at(pb), at(n - s), static_cast<size_t>(s) * es,
                      kind == SWAP_BYTES ? SWAP_BYTES : SWAP_WORDS);

        // Smaller part by recursion, larger by iteration: the stack stays log n deep.
        ptrdiff_t left = pb - pa, right = pd - pc;
        // The equal keys between the two parts are in their final place and are not visited again,
        // so an array of identical keys ends after one pass.
        char *right_base = at(n - right);
        if (left <= right) {
            if (left > 1) quicksort(base, static_cast<size_t>(left), es, compare, kind);
            if (right <= 1) return;
            base = right_base;
            count = static_cast<size_t>(right);
        } else {
            if (right > 1) quicksort(right_base, static_cast<size_t>(right), es, compare, kind);
            if (left <= 1) return;
            count = static_cast<size_t>(left);
        }
    }
}

// Elements with equal keys may change their relative order. Null arguments, a zero element size or
// fewer than two elements leave the array as it is.
void sort_elements(void *array, size_t count, size_t element_size, compare_function compare)
{
    if (!array || count < 2 || element_size == 0 || !compare) return;
    quicksort(static_cast<char *>(array), count, element_size, compare, swap_kind_for(array, element_size));
}

// Follows the same partition scheme as quicksort, but on the values themselves. compare must agree
// with ascending order, or the short runs would be ordered against the partitions around them.
static void quicksort_ints(int *a, ptrdiff_t n, compare_function compare)
{
    for (;;) {
        if (n < 7) {
            for (ptrdiff_t m = 1; m < n; m++)
                for (ptrdiff_t l = m; l > 0 && compare(&a[l - 1], &a[l]) > 0; l--) std::swap(a[l], a[l - 1]);
            return;
        }

        int *pm = a + n / 2;
        if (n > 7) {
            int *pl = a;
            int *pn = a + n - 1;
            if (n > 40) {
                ptrdiff_t d = n / 8;
                pl = median3_int(pl, pl + d, pl + 2 * d);
                pm = median3_int(pm - d, pm, pm + d);
                pn = median3_int(pn - 2 * d, pn - d, pn);
            }
            pm = median3_int(pl, pm, pn);
        }
        std::swap(a[0], *pm);
        // The pivot is kept by value, so later swaps cannot change what the scans compare with.
        const int v = a[0];

        ptrdiff_t pa = 0, pb = 0, pc = n - 1, pd = n - 1;
        for (;;) {
            while (pb <= pc && a[pb] <= v) {
                if (a[pb] == v) std::swap(a[pa++], a[pb]);
                pb++;
            }
            while (pb <= pc && a[pc] >= v) {
                if (a[pc] == v) std::swap(a[pc], a[pd--]);
                pc--;
            }
            if (pb > pc) break;
            std::swap(a[pb++], a[pc--]);
        }

        ptrdiff_t s = std::min(pa, pb - pa);
        // s is at most pa and at most pb - pa, so 2s <= pb and the ranges never overlap, as
        // swap_ranges requires.
        std::swap_ranges(a, a + s, a + pb - s);
        s = std::min(pd - pc, n - 1 - pd);
        std::swap_ranges(a + pb, a + pb + s, a + n - s);

        ptrdiff_t left = pb - pa, right = pd - pc;
        int *right_base = a + n - right;
        if (left <= right) {
            if (left > 1) quicksort_ints(a, left, compare);
            if (right <= 1) return;
            a = right_base;
            n = right;
        } else {
            if (right > 1) quicksort_ints(right_base, right, compare);
            if (left <= 1) return;
            n = left;
        }
    }
}

void sort_ints(int *base, size_t n, size_t element_size, compare_function compare)
{
    if (!base || n < 2) return;
    if (element_size != sizeof(int)) {
        sort_elements(base, n, element_size, compare ? compare : compare_ints);
        return;
    }
    quicksort_ints(base, static_cast<ptrdiff_t>(n), compare ? compare : compare_ints);
}

// Counting table: allocated on first use and left all zero by every sort.
constexpr int64_t COUNTING_TABLE_SIZE = 65536;
// Kept between calls. Every counting sort uses this one table, so only one may run at a time.
static int *counting_table = nullptr;

void sort_ints_counting(int *base, size_t n, size_t element_size, compare_function compare)
{
    if (!base || n <= 1) return;
    if (element_size != sizeof(int)) {
        sort_ints(base, n, element_size, compare);
        return;
    }
    if (!counting_table) {
        counting_table = static_cast<int *>(calloc(COUNTING_TABLE_SIZE, sizeof(int)));
        // The pointer stays null after a failed allocation, so the next call tries again.
        if (!counting_table) {
            sort_ints(base, n, element_size, compare);
            return;
        }
    }

    int lo = base[0], hi = base[0];
    for (size_t i = 1; i < n; i++) {
        lo = std::min(lo, base[i]);
        hi = std::max(hi, base[i]);
    }
    // The range in 64 bits: values of opposite sign may span more than INT_MAX.
    const int64_t range = int64_t(hi) - int64_t(lo);
    // For n = 1000 the limit is 20700 - 2482 = 18218, so a wider range goes to quicksort. Below n
    // = 120 the limit is negative and counting is never chosen.
    if (range > COUNTING_TABLE_SIZE - 1 || double(range) > 20.7 * double(n) - 2482.0) {
        sort_ints(base, n, element_size, compare);
        return;
    }
    counting_sort_passes++;

    // Values that already fit the table index it directly; otherwise lo maps to slot 0. For -5..10
    // the offset is -5, so -5 uses slot 0 and 10 uses slot 15.
    const int64_t offset = (lo >= 0 && hi <= COUNTING_TABLE_SIZE - 1) ? 0 : int64_t(lo);
    for (size_t i = 0; i < n; i++) counting_table[int64_t(base[i]) - offset]++;

    size_t out = 0;
    // v is 64 bits wide so that stepping past hi = INT_MAX ends the loop instead of overflowing.
    for (int64_t v = lo; v <= hi; v++) {
        int &c = counting_table[v - offset];
        // Counting each slot down to 0 while writing restores the zeroed table that the next sort
        // relies on, without clearing all of it.
        while (c > 0) {
            base[out++] = static_cast<int>(v);
            c--;
        }
    }
}
