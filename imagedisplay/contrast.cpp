// Value histograms and the automatic contrast window.
#include "imagedisplay/contrast.h"

#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/pixel_stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Counts pixel values into HIST_BINS bins and derives the contrast window from the counts. A value
// v belongs to bin (v + hist_offset) * hist_factor, so a histogram and these two globals must be
// replaced together: the threshold searches use them to turn bins back into values. The histogram
// comes from a pass that also finds the extremes and mean, possibly made ahead during a read, or
// from histogram_image, which needs data_min, data_max and data_mean set first. auto_contrast_with
// then runs the searches and sets contrast_min and contrast_max.
int32_t *shown_histogram = image_histogram;
// Extremes of the last rectangle given to histogram_region, including values that fell outside its
// bins.
int region_min = 0, region_max = 0;

namespace {

constexpr int LAST_BIN = HIST_BINS - 1;  // 65536

// Exact comparison works because the direct mapping is assigned as the literals 1.0 and 0.0. A
// pure shift, such as offset 1000 with factor 1, counts as scaled, since its bin numbers are not
// pixel values.
bool unscaled_mapping() { return hist_factor == 1.0 && hist_offset == 0.0; }

// Halves go up for negative numbers too: 2.5 gives 3 and -0.5 gives 0. A plain cast would cut
// towards zero and put values just below bin 0 into it.
int64_t round_bin(double x) { return static_cast<int64_t>(std::floor(x + 0.5)); }

// Value of bin i under the current mapping, rounded half up.
int64_t bin_value(int64_t i) { return static_cast<int64_t>(std::trunc(i / hist_factor - hist_offset + 0.5)); }

// The bins of value 0 and of the masked value (-1, or minus the frame count of
// a summed slab) are emptied while a threshold is sought, and restored after.
struct masked_bins {
    int32_t *hist;
    // Bin numbers of the value 0 and of the masked value; -1 means outside 0..65535, and that
    // entry is neither emptied nor restored.
    int64_t bin[2];
    int32_t saved[2];
    // Keeps a pointer into the caller's histogram, so the array must be writable and outlive this
    // object. With offset 1 and factor 1, the value 0 is bin 1 and the masked value -1 is bin 0;
    // under the direct mapping -1 has no bin.
    explicit masked_bins(int32_t *h) : hist(h)
    {
        const double masked = slab_combine_sum ? -static_cast<double>(slab_thickness) : -1.0;
        bin[0] = round_bin((0.0 + hist_offset) * hist_factor);
        bin[1] = round_bin((masked + hist_offset) * hist_factor);
        // Both counts are saved before either bin is emptied. A small factor can put both values
        // in the same bin, and saving after the first clearing would then store 0 and lose the
        // count.
        for (int k = 0; k < 2; k++) {
            if (bin[k] < 0 || bin[k] > 65535) bin[k] = -1;
            saved[k] = bin[k] >= 0 ? hist[bin[k]] : 0;
        }
        for (int k = 0; k < 2; k++)
            if (bin[k] >= 0) hist[bin[k]] = 0;
    }
    // Runs on each return path of a threshold search, so the histogram leaves the search with the
    // counts it came with.
    ~masked_bins()
    {
        for (int k = 1; k >= 0; k--)
            if (bin[k] >= 0) hist[bin[k]] = saved[k];
    }
};

void debug_mapping()
{
    if (debug_mode) {
        fprintf(stderr, "hist_offset: %f hist_factor: %f\n", hist_offset, hist_factor);
    }
}

// The scaled case of histogram_image: percentile cuts on provisional passes,
// then the final mapping and count.
void histogram_scaled(const int32_t *data, int64_t count, int32_t *hist)
{
    const double min = data_min, max = data_max;
    // Provisional mapping that spreads min..max over bins 0..65535. The test for max > min avoids
    // a division by zero.
    double factor = max > min ? 65535.0 / (max - min) : 1.0;
    for (int64_t i = 0; i < count; i++) {
        double b = (data[i] - min) * factor;
        int64_t bin = b < 0 ? 0 : b > 65535.0 ? 65535 : static_cast<int64_t>(b);
        hist[bin]++;
    }
    // With over 98 percent of the values in bin 0, a few very large values have stretched the
    // range too far to tell the rest apart, so the factor is made 1000 times finer.
    if (hist[0] > 0.98 * count) {
        factor *= 1000.0;
        for (int64_t i = 0; i < count; i++) {
            double b = (data[i] - min) * factor;
            int64_t bin = b < 0 ? 0 : b > 65535.0 ? 65535 : static_cast<int64_t>(b);
            hist[bin]++;
        }
    }
    const double one_percent = 0.01 * count;
    double low = min, high = max;
    int64_t running = 0;
    for (int i = 0; i <= 65535; i++) {
        running += hist[i];
        if (running >= one_percent) {
            // The lower cut moves up from min only when the first percent of the counts ends above
            // bin 3276, about a twentieth of the bins. Otherwise the range still starts at min.
            if (i > 3276.8) low = std::floor((i - 1) / factor + min + 0.5);
            break;
        }
    }
    running = 0;
    for (int k = 65535; k >= 1; k--) {
        running += hist[k];
        if (running >= one_percent) {
            // The upper cut is twice the value at which the top percent begins. For min 0 and max
            // 1000000 the factor is 0.065535; if the percent is reached at bin 6553, the cut is 2
            // * 100008 = 200016.
            high = 2.0 * std::floor((k + 1) / factor + min + 0.5);
            break;
        }
    }
    // A cut that saves less than a tenth of the range is not worth losing the top values, so max
    // is used.
    if (std::fabs(high) > 0.9 * std::fabs(max)) high = max;
    const double lo = std::max(low, min), hi = std::min(high, max);

    double offset, f;
    if (hi > 65535.0 || lo < 0.0) {
        // Puts lo at bin 17 * f and hi at bin 65535. For lo 0 and hi 200016, offset is 17 and f is
        // 65535 / 200033, about 0.3276, so the value 0 goes to bin 6.
        offset = 17.0 - lo;
        f = 65535.0 / (offset + hi);
        if (f > 1.0) {
            if (debug_mode) fprintf(stderr, "Old hist range: %f %f\n", -offset, 65535.0 / f - offset);
            // A factor above 1 would spread neighbouring values apart and leave empty bins between
            // them. One bin per value is used instead, with the range centred: lo -100 and hi 900
            // give offset 32376, so they land in bins 32276 and 33276.
            f = 1.0;
            offset = std::floor((offset + 65535.0 - hi) / 2.0);
            if (debug_mode) {
                fprintf(stderr, "New hist range: %f %f\n", -offset, 65535.0 - offset);
            }
        }
    } else if (data_min < 0 && -static_cast<int64_t>(data_min) > 5 &&
               hi - static_cast<double>(data_min) <= 65534.0) {
        // Negative values exist but the cut range is not negative: the shift puts data_min in bin
        // 1. The condition above keeps hi at bin 65535 or below.
        offset = 1.0 - data_min;
        f = 1.0;
    } else {
        offset = 0.0;
        f = 1.0;
    }
    hist_offset = offset;
    hist_factor = f;
    // The provisional counts go. The last bin needs no clearing: the passes above stop at bin
    // 65535, and histogram_image zeroed the whole array before the call.
    memset(hist, 0, 65536 * sizeof(int32_t));
    for (int64_t i = 0; i < count; i++) {
        const int64_t bin = round_bin((data[i] + offset) * f);
        // Values beyond the cuts may fall outside the bins. They are dropped, not gathered in the
        // end bins, where they would form a false peak.
        if (bin >= 0 && bin <= LAST_BIN) hist[bin]++;
    }
}

}  // namespace

// ---- Binning kernels ----------------------------------------------------------

namespace {

// Adds the values whose shifted value falls in 0..LAST_BIN to hist. A whole
// frame is counted on several cores, each part into a histogram of its own
// (kept between calls), which are added up after: the same counts as one pass.
void count_shifted(const int32_t *data, int64_t count, int32_t *hist, int64_t shift)
{
    auto count_range = [data, shift](int64_t begin, int64_t end, int32_t *h) {
        for (int64_t i = begin; i < end; i++) {
            // A negative shifted value becomes a huge unsigned number, so the one comparison below
            // rejects values under bin 0 as well as those over the last bin.
            const uint64_t b = static_cast<uint64_t>(data[i] + shift);
            if (b <= static_cast<uint64_t>(LAST_BIN)) h[b]++;
        }
    };
    // Each part gets at least 2^20 values, so fewer than 2^21 are counted on the calling thread,
    // where splitting would not pay for clearing and adding the extra histograms.
    const int64_t parts = std::min<int64_t>(parallel_threads(), count >> 20);
    if (parts <= 1) {
        count_range(0, count, hist);
        return;
    }
    // One buffer serves all calls, so two calls must not run at the same time.
    static std::vector<int32_t> partial;
    partial.resize(static_cast<size_t>(parts - 1) * HIST_BINS);
    std::fill(partial.begin(), partial.end(), 0);
    // The bounds count * k / parts meet without gap or overlap: 3000000 values in 2 parts split at
    // 1500000. Part 0 adds straight into hist, and the others each have their own array, so no bin
    // is written by two threads.
    parallel_ranges(parts, 1, [&](int64_t first, int64_t last) {
        for (int64_t k = first; k < last; k++)
            count_range(count * k / parts, count * (k + 1) / parts,
                        k == 0 ? hist : partial.data() + (k - 1) * HIST_BINS);
    });
    for (int64_t k = 1; k < parts; k++) {
        const int32_t *h = partial.data() + (k - 1) * HIST_BINS;
        for (int b = 0; b < HIST_BINS; b++) hist[b] += h[b];
    }
}

}  // namespace

namespace {

// The statistics of one part of the values, made apart (on any thread) and
// put together by finish_statistics_parts: its extremes, sum and count; the
// counts of v + 1 for v in -1..65535 go into a 65537-bin array of the
// part's own.
struct statistics_part {
    int lo = 0, hi = 0;
    int64_t sum = 0;
    // 0 marks a part without values; its lo and hi mean nothing and must not enter the overall
    // extremes.
    int64_t count = 0;
};

// Extremes, sum and the counts of v + 1 for v in -1..65535 of one range, one
// value at a time.
statistics_part count_plainly(const int32_t *data, int64_t begin, int64_t end, int32_t *h)
{
    statistics_part r;
    if (end <= begin) return r;
    // Seeded from the first value, not from 0, so that a range of only positive or only negative
    // values gets its true extremes.
    int32_t lo = data[begin], hi = data[begin];
    int64_t sum = 0;
    for (int64_t i = begin; i < end; i++) {
        const int32_t v = data[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        sum += v;
        // Unsigned arithmetic makes -1 bin 0 and 65535 the last bin. -2 wraps to 4294967295 and
        // fails the test, and the largest int cannot overflow.
        const uint32_t b = static_cast<uint32_t>(v) + 1u;
        if (b <= static_cast<uint32_t>(LAST_BIN)) h[b]++;
    }
    r.lo = lo;
    r.hi = hi;
    r.sum = sum;
    r.count = end - begin;
    return r;
}

// The bins below this are counted four ways (see count_with_statistics).
constexpr uint32_t LOW_BINS = 4096;
// A range shorter than this is counted plainly: clearing and adding up the
// four counts would cost more than they save.
constexpr int64_t FOUR_WAY_MIN = 1 << 16;

// The same, four values at a time. Counts of the same bin in quick
// succession (a frame's background lies in a few dozen bins) wait on each
// other through memory; the low bins, where most values fall, are therefore
// counted in four tables of their own, one for each of four neighbouring
// values, added up at the end. The result is the same.
statistics_part count_with_statistics(const int32_t *data, int64_t begin, int64_t end, int32_t *h)
{
    if (end - begin < FOUR_WAY_MIN) return count_plainly(data, begin, end, h);
    // One set of tables per thread, because several parts run this at once. The memory is kept
    // between calls, so the counts must be cleared each time.
    thread_local std::vector<int32_t> low;
    low.assign(4 * LOW_BINS, 0);
    int32_t *l0 = low.data(), *l1 = l0 + LOW_BINS, *l2 = l1 + LOW_BINS, *l3 = l2 + LOW_BINS;
    int32_t lo = data[begin], hi = data[begin];
    int64_t sum = 0;
    // Values -1..4094 go to the given low table, and values up to 65535 go to the shared table h.
    // Anything else is not counted here but still enters the extremes and sum.
    const auto count = [h](int32_t *table, int32_t v) {
        const uint32_t b = static_cast<uint32_t>(v) + 1u;
        if (b < LOW_BINS)
            table[b]++;
        else if (b <= static_cast<uint32_t>(LAST_BIN))
            h[b]++;
    };
    int64_t i = begin;
    for (; i + 4 <= end; i += 4) {
        const int32_t v0 = data[i], v1 = data[i + 1], v2 = data[i + 2], v3 = data[i + 3];
        lo = std::min(lo, std::min(std::min(v0, v1), std::min(v2, v3)));
        hi = std::max(hi, std::max(std::max(v0, v1), std::max(v2, v3)));
        sum += int64_t(v0) + int64_t(v1) + int64_t(v2) + int64_t(v3);
        count(l0, v0);
        count(l1, v1);
        count(l2, v2);
        count(l3, v3);
    }
    statistics_part r;
    // The last one to three values are counted straight into h, low bins included. That is why the
    // tables below are added to h and not copied over it.
    if (i < end) r = count_plainly(data, i, end, h);
    for (uint32_t b = 0; b < LOW_BINS; b++) h[b] += l0[b] + l1[b] + l2[b] + l3[b];
    // With no values left over, r is still empty and its zero extremes must be ignored. Otherwise
    // a range of 5..900 would get a minimum of 0.
    r.lo = r.count ? std::min(lo, r.lo) : lo;
    r.hi = r.count ? std::max(hi, r.hi) : hi;
    // r.sum already holds the sum of the left-over values, or 0.
    r.sum += sum;
    r.count = end - begin;
    return r;
}

// The parts put together as one pass over all count values makes them: min,
// max and mean always, and true with hist (which may be counts[0]) and the
// mapping (offset, factor) made when it is known.
bool finish_statistics_parts(const statistics_part *parts, int32_t *const *counts, int n_parts, int64_t count,
                             int *min_value, int *max_value, float *mean, int32_t *hist, double *offset,
                             double *factor)
{
    // The extremes and sum of the parts in order, as one pass would find them.
    bool any = false;
    int lo = 0, hi = 0;
    int64_t sum = 0;
    // The first part that has values sets the extremes and later ones widen them. Empty parts are
    // skipped, as their zeros would pass for pixel values.
    for (int k = 0; k < n_parts; k++) {
        if (parts[k].count == 0) continue;
        lo = any ? std::min(lo, parts[k].lo) : parts[k].lo;
        hi = any ? std::max(hi, parts[k].hi) : parts[k].hi;
        sum += parts[k].sum;
        any = true;
    }
    *min_value = lo;
    *max_value = hi;
    *mean = count > 0 ? static_cast<float>(static_cast<double>(sum) / static_cast<double>(count)) : 0.0f;
    // The counts of v + 1 of every part into hist.
    if (counts[0] != hist) memcpy(hist, counts[0], HIST_BINS * sizeof(int32_t));
    // Starts at 1 because the counts of part 0 are in hist already.
    for (int k = 1; k < n_parts; k++) {
        const int32_t *h = counts[k];
        for (int b = 0; b < HIST_BINS; b++) hist[b] += h[b];
    }
    // histogram_image's mapping for these extremes: direct for 0..65536, by
    // -min for a range narrower than the bins.
    if (lo >= 0 && hi <= 65535) {
        // The ranges overlap, so memcpy would not do. The dropped bin 0 counted the value -1 and
        // is empty here, since lo is at least 0.
        memmove(hist, hist + 1, LAST_BIN * sizeof(int32_t));  // bin v + 1 -> bin v
        hist[LAST_BIN] = 0;
        *offset = 0.0;
        *factor = 1.0;
    } else if (lo == -1 && hi <= 65533) {
        *offset = 1.0;
        *factor = 1.0;
    } else {
        // The values need another mapping, as with a minimum of -5. hist still holds counts of v +
        // 1 and offset and factor are unset, so the caller has to make the histogram anew; the
        // extremes and mean are valid.
        return false;
    }
    return true;
}

// statistics_and_histogram with its scratch and its mapping its own, so that
// it touches no global and may run on any thread: true with offset and factor
// set when hist was made.
bool statistics_pass(const int32_t *data, int64_t count, int *min_value, int *max_value, float *mean,
                     int32_t *hist, std::vector<int32_t> &partial, double *offset, double *factor)
{
    // Empty input still defines the extremes and mean, as zeros, so callers can read them after a
    // false result.
    if (!data || !hist || count <= 0) {
        *min_value = *max_value = 0;
        *mean = 0.0f;
        return false;
    }
    // The counts of v + 1 go into hist (the first part) and one histogram of
    // each further part, added up after: one pass over the frame on the cores.
    const int64_t parts = std::min<int64_t>(parallel_threads(), std::max<int64_t>(count >> 20, 1));
    // There is at least one part. With exactly one, this buffer is empty and the whole count goes
    // into hist.
    partial.resize(static_cast<size_t>(parts - 1) * HIST_BINS);
    std::fill(partial.begin(), partial.end(), 0);
    memset(hist, 0, HIST_BINS * sizeof(int32_t));
    std::vector<statistics_part> results(static_cast<size_t>(parts));
    std::vector<int32_t *> counts(static_cast<size_t>(parts));
    for (int64_t k = 0; k < parts; k++) counts[size_t(k)] = k == 0 ? hist : partial.data() + (k - 1) * HIST_BINS;
    // Each part writes only its own slot of results and its own array, so the threads need no
    // lock.
    parallel_ranges(parts, 1, [&](int64_t first, int64_t last) {
        for (int64_t k = first; k < last; k++)
            results[size_t(k)] =
                count_with_statistics(data, count * k / parts, count * (k + 1) / parts, counts[size_t(k)]);
    });
    return finish_statistics_parts(results.data(), counts.data(), int(parts), count, min_value, max_value, mean,
                                   hist, offset, factor);
}

}  // namespace

// The global mapping changes only when hist was made. After false the extremes and mean are set,
// but hist must not be used until histogram_image has filled it.
bool statistics_and_histogram(const int32_t *data, int64_t count, int *min_value, int *max_value, float *mean,
                              int32_t *hist)
{
    static std::vector<int32_t> partial;
    double offset = 0.0, factor = 1.0;
    if (!statistics_pass(data, count, min_value, max_value, mean, hist, partial, &offset, &factor)) return false;
    hist_offset = offset;
    hist_factor = factor;
    debug_mapping();
    return true;
}

namespace {

long staged_taken = 0;  // displays that took the ones made ahead

// The statistics kept in the read just done for count pixels; null otherwise.
const frame_work *statistics_kept_for(int64_t count)
{
    const frame_work *w = work_kept_for_this_read();
    // The count has to match exactly, so that statistics of a frame of another size are never
    // taken for this one.
    return w && w->has_statistics && w->count == count ? w : nullptr;
}

}  // namespace

void stage_statistics_ahead(const int32_t *data, size_t count)
{
    frame_work &w = work_of_this_read();
    // Lowered first and raised last, so an early return leaves no half-filled or older statistics
    // to be taken.
    w.has_statistics = false;
    if (!data || count == 0 || count > size_t(INT64_MAX)) return;
    w.hist.resize(HIST_BINS);
    // The mapping belongs to the image shown until this one is taken.
    static std::vector<int32_t> partial;
    // A false result is kept too: the extremes and mean are still of use, and the taker learns
    // that it has to make the histogram itself.
    w.histogram_made =
        statistics_pass(data, int64_t(count), &w.lo, &w.hi, &w.mean, w.hist.data(), partial, &w.offset, &w.factor);
    w.count = int64_t(count);
    w.has_statistics = true;
}

// Writes only to the given record and uses its scratch buffer, so several threads can run this at
// once with a record each. On empty input the record says zero extremes, zero mean and no
// histogram.
void make_statistics_apart(const int32_t *data, size_t count, frame_statistics *into)
{
    if (!into) return;
    into->histogram_made = false;
    into->minimum = into->maximum = 0;
    into->mean = 0.0f;
    if (!data || count == 0 || count > size_t(INT64_MAX)) return;
    into->histogram.resize(HIST_BINS);
    into->histogram_made =
        statistics_pass(data, int64_t(count), &into->minimum, &into->maximum, &into->mean, into->histogram.data(),
                        into->scratch, &into->hist_offset, &into->hist_factor);
}

// Hands statistics from make_statistics_apart to the current read, whose record later calls take
// them from. Here data is only tested for null; its values are not read again.
void stage_statistics_made(const int32_t *data, size_t count, frame_statistics *made)
{
    frame_work &w = work_of_this_read();
    w.has_statistics = false;
    if (!data || !made || count == 0 || count > size_t(INT64_MAX)) return;
    w.lo = made->minimum;
    w.hi = made->maximum;
    w.mean = made->mean;
    w.histogram_made = made->histogram_made && made->histogram.size() >= size_t(HIST_BINS);
    w.offset = made->hist_offset;
    w.factor = made->hist_factor;
    // The swap avoids copying 65537 counts. It leaves made with the record's former buffer, so its
    // histogram no longer fits its other fields.
    if (w.histogram_made) w.hist.swap(made->histogram);
    w.count = int64_t(count);
    w.has_statistics = true;
}

bool statistics_and_histogram_ahead(const int32_t *data, int64_t count, bool usable, int *min_value,
                                    int *max_value, float *mean, int32_t *hist)
{
    frame_work *kept = work_kept_for_this_read();
    // Must come before the flag is lowered on the next line, because statistics_kept_for tests
    // that flag.
    const bool take = usable && data && hist && statistics_kept_for(count);
    // Lowered whether or not the statistics are taken, so they serve one display at most and
    // cannot be applied to a later image.
    if (kept) kept->has_statistics = false;
    if (!take) return statistics_and_histogram(data, count, min_value, max_value, mean, hist);
    staged_taken++;
    *min_value = kept->lo;
    *max_value = kept->hi;
    *mean = kept->mean;
    // The same result as a fresh pass would give: extremes and mean are set, and the histogram and
    // its mapping are left to the caller.
    if (!kept->histogram_made) return false;
    memcpy(hist, kept->hist.data(), HIST_BINS * sizeof(int32_t));
    hist_offset = kept->offset;
    hist_factor = kept->factor;
    debug_mapping();
    return true;
}

// Only looks: the flag stays up, so statistics_and_histogram_ahead can still take the statistics
// afterwards. On false the outputs are left untouched.
bool statistics_ahead_extremes(const int32_t *data, size_t count, int *minimum, int *maximum)
{
    const frame_work *w = count > size_t(INT64_MAX) ? nullptr : statistics_kept_for(int64_t(count));
    if (!data || !w) return false;
    *minimum = w->lo;
    *maximum = w->hi;
    return true;
}

long statistics_ahead_taken() { return staged_taken; }

// Adds to the counts already in hist, as the other hist_bin functions do, so the caller clears it
// first. Negative values and those above 65536 are dropped.
void hist_bin_direct(const int32_t *data, int64_t count, int32_t *hist) { count_shifted(data, count, hist, 0); }

void hist_bin_shifted(const int32_t *data, int64_t count, int32_t *hist, int64_t shift)
{
    count_shifted(data, count, hist, shift);
}

void hist_bin_1000(const int32_t *data, int64_t count, int32_t *hist)
{
    hist_bin_shifted(data, count, hist, 1000);
}

// Values below -1000 stay negative after the shift and fail the range test in count_shifted, so
// they need no clipping of their own.
void hist_bin_1000_clipped(const int32_t *data, int64_t count, int32_t *hist)
{
    hist_bin_shifted(data, count, hist, 1000);
}

// ---- Whole image and rectangle --------------------------------------------------

int histogram_image(const int32_t *data, int64_t count, int32_t *hist)
{
    if (!hist) {
        fputs("vesk: error: odata = NULL...\n", stderr);
        return -1;
    }
    if (!data) {
        fputs("vesk: error: idata = NULL...\n", stderr);
        return -1;
    }
    if (count <= 0) return -1;
    memset(hist, 0, HIST_BINS * sizeof(int32_t));
    // Held in 64 bits so that max - min + 1 and -min cannot overflow for extreme values.
    const int64_t min = data_min, max = data_max;
    const double mean = data_mean;
    // With a low mean the bulk of the pixels lies near the bottom, so the mappings by 1000 may
    // drop values above 64536 to keep one bin per value.
    const bool narrow_mean = mean < 6553.6 && !hist_32bits;
    if (min >= 0 && max <= 65536) {
        hist_offset = 0.0;
        hist_factor = 1.0;
        hist_bin_direct(data, count, hist);
    } else if (max - min + 1 < 65536 && min != INT_MIN) {
        // The minimum goes to bin 0: for -200..60000 the offset is 200 and the maximum lands in
        // bin 60200, so no value is lost.
        hist_offset = static_cast<double>(-min);
        hist_factor = 1.0;
        hist_bin_shifted(data, count, hist, -min);
    } else if (min >= -1000 && narrow_mean) {
        hist_offset = 1000.0;
        hist_factor = 1.0;
        hist_bin_1000(data, count, hist);
    } else if ((min < -1000 || min == INT_MIN) && narrow_mean) {
        hist_offset = 1000.0;
        hist_factor = 1.0;
        hist_bin_1000_clipped(data, count, hist);
    } else {
        histogram_scaled(data, count, hist);
    }
    debug_mapping();
    return 0;
}

void histogram_region(const int32_t *data, int nx, int ny, int x1, int y1, int x2, int y2, int32_t *hist,
                      int last_bin)
{
    if (!hist) {
        fputs("vesk: Error: odata = NULL...\n", stderr);
        return;
    }
    if (!data) {
        fputs("vesk: Error: idata = NULL...\n", stderr);
        return;
    }
    if (nx <= 0 || ny <= 0) return;
    last_bin = std::clamp(last_bin, 0, LAST_BIN);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // A rectangle partly outside is cut to the image, and one wholly outside shrinks to the
    // nearest edge, so at least one pixel is counted.
    x1 = std::clamp(x1, 0, nx - 1);
    x2 = std::clamp(x2, 0, nx - 1);
    y1 = std::clamp(y1, 0, ny - 1);
    y2 = std::clamp(y2, 0, ny - 1);
    // Only bins 0..last_bin are cleared and filled, so hist needs room for last_bin + 1 counts.
    memset(hist, 0, (static_cast<size_t>(last_bin) + 1) * sizeof(int32_t));
    region_min = region_max = data[static_cast<int64_t>(y1) * nx + x1];
    // The rectangle is binned with the mapping of the last whole image, so its bins can be
    // compared with that histogram. The mapping must therefore be made first.
    const bool scaled = !unscaled_mapping();
    const double offset = hist_offset, factor = hist_factor;
    for (int y = y1; y <= y2; y++) {
        const int32_t *row = data + static_cast<int64_t>(y) * nx;
        for (int x = x1; x <= x2; x++) {
            const int32_t v = row[x];
            region_min = std::min(region_min, v);
            region_max = std::max(region_max, v);
            const int64_t bin = scaled ? round_bin((v + offset) * factor) : v;
            if (bin >= 0 && bin <= last_bin) hist[bin]++;
        }
    }
}

// ---- Thresholds -----------------------------------------------------------------

int hist_upper_threshold(int32_t *hist, int n, double fraction)
{
    if (!hist) return data_max;
    masked_bins masked(hist);
    // A flat image has no distribution to search. The sum is made in double and saturated, as
    // adding 1 to the largest int would overflow.
    if (data_max == data_min) return saturate_to_int32(static_cast<double>(data_max) + 1.0);
    const bool scaled = !unscaled_mapping();
    int64_t m = static_cast<int64_t>(n) - 1;
    int64_t s;
    if (!scaled) {
        bool small = true;
        for (int i = 0; i < 10 && i <= LAST_BIN; i++)
            if (hist[i] > 10) small = false;
        // The search skips the first 30 bins, where the background would dominate, unless the mean
        // is below 60 or the first ten bins hold at most 10 counts each. Then little would be left
        // above bin 30, or there is no background to avoid.
        s = (data_mean < 60 || small) ? 0 : 30;
    } else {
        int64_t f = 0;
        for (int64_t i = 0; i < std::min<int64_t>(m, LAST_BIN + 1); i++)
            if (hist[i] > 0) {
                f = i;
                break;
            }
        bool small = true;
        for (int64_t i = f; i < f + 10 && i < m && i <= LAST_BIN; i++)
            if (hist[i] > 10) small = false;
        // The same rule under a mapping, counted from f, the first filled bin, since the values no
        // longer start at bin 0.
        s = (data_mean < 60 || small) ? 0 : (f + 30 >= m ? 30 : f + 30);
    }
    m = std::min<int64_t>(m, LAST_BIN);
    if (m <= s) {
        if (!scaled) return static_cast<int>(s);
        s = 0;
    }
    int64_t L = -1, largest = 0, second = 0;
    // Finds the last filled bin and the two largest counts. The second pass runs only under a
    // mapping, from bin 0, when the first found nothing from s upwards.
    for (int pass = 0; pass < 2; pass++) {
        L = -1;
        largest = second = 0;
        for (int64_t i = s; i < m; i++) {
            const int64_t c = hist[i];
            if (c > 0) L = i;
            if (c > largest) {
                second = largest;
                largest = c;
            } else if (c > second) {
                second = c;
            }
        }
        if (!scaled || L >= 0 || s == 0) break;
        s = 0;
    }
    // Under a mapping the second largest count sets the scale, so one outstanding bin does not
    // raise the noise level; with a single filled bin the largest is used.
    const int64_t P = scaled ? (second > 0 ? second : largest) : largest;
    if (L != data_max) L--;
    if (L <= 0) return static_cast<int>(s);

    // Bins with t counts or fewer are taken as noise. A peak of 5000 gives 50, a peak of 200 gives
    // the floor of 4, and a peak of 3 gives 2.
    int64_t t = P <= 4 ? P - 1 : std::max<int64_t>(P / 100, 4);
    int64_t T = 0;
    for (int64_t i = 1; i <= L; i++)
        if (hist[i] > t) T += hist[i];
    // Too few counts stand above the noise level to give a stable fraction, so the bins with at
    // least 2 counts are used instead, which matches t = 1.
    if (T <= 500) {
        T = 0;
        for (int64_t i = 1; i <= L; i++)
            if (hist[i] >= 2) T += hist[i];
        t = 1;
        if (T == 0) {
            L = std::min<int64_t>(L + 1, LAST_BIN);
            T = hist[L];
        }
    }
    // A negative fraction becomes 0, and the walk below then stops at once at bin L, provided T is
    // not 0.
    if (fraction < 0) {
        t /= 2;
        fraction = 0.0;
    }
    int64_t sum = 0, found = -1;
    // Walks down from the top until the wanted share is reached: with T = 1000000 and fraction
    // 0.0008 it stops once 800 counts have been passed.
    for (int64_t i = L; i >= 1; i--) {
        if (hist[i] > t) sum += hist[i];
        if (T > 0 && static_cast<double>(sum) / static_cast<double>(T) >= fraction) {
            found = i;
            break;
        }
    }
    if (found < 0) return 100;

    const double abs_mean = std::fabs(data_mean);
    if (scaled) {
        const int64_t v = bin_value(found);
        // For a nearly empty image with some bright pixels, the share alone gives an unusable
        // window, so small results are replaced by fixed ones. With mean 0.5, maximum 500 and v =
        // 3 the result is 3; with v = 7 it is 5.
        if (abs_mean < 1 && data_max > 20 && v <= 4) return 3;
        if (abs_mean < 2 && data_max > 20 && v <= 9) return 5;
        if (abs_mean < 10 && data_max > 100 && v <= 9) return 11;
        // One above the value found, but not above the data maximum. With offset 1 and factor 1,
        // bin 5 is the value 4 and the result is 5.
        return v < data_max ? static_cast<int>(v + 1) : data_max;
    }
    if (abs_mean < 2 && data_max > 20 && found <= 9) return 5;
    if (abs_mean < 10 && data_max > 100 && found <= 9) return 11;
    return static_cast<int>(found + 1);
}

int hist_lower_threshold(int32_t *hist, int n)
{
    if (!hist) return data_min;
    masked_bins masked(hist);
    if (data_mean > -2 && data_mean < 2) return 0;
    // One below the only value, saturated so that the smallest int cannot overflow.
    if (data_max == data_min) return saturate_to_int32(static_cast<double>(data_max) - 1.0);
    const bool scaled = !unscaled_mapping();
    n = std::clamp(n, 1, LAST_BIN + 1);
    const int64_t range = static_cast<int64_t>(data_max) - data_min;
    // The bin of data_min plus one or two, so the lowest values do not decide the result. For
    // values 0..1000 under the direct mapping the search starts at bin 2.
    int64_t s =
        static_cast<int64_t>(std::trunc((data_min + hist_offset) * hist_factor + 0.5)) + (range > 10 ? 2 : 1);
    // For a minimum of -4..-1 the search starts at the first filled bin whose value is not
    // negative, or at the third filled bin if that comes first. The bins of 0 and the masked value
    // are empty at this point.
    if (data_min >= -4 && data_min <= -1) {
        int positive = 0;
        for (int64_t i = 0; i < n; i++) {
            if (hist[i] <= 0) continue;
            positive++;
            if (std::floor(i / hist_factor - hist_offset + 0.5) >= 0 || positive == 3) {
                s = i;
                break;
            }
        }
    }
    if (s < 0) s = 0;
    if (s >= n) return 1;

    int64_t largest = 0, second = 0;
    for (int64_t i = s; i < n; i++) {
        const int64_t c = hist[i];
        if (c > largest) {
            second = largest;
            largest = c;
        } else if (c > second) {
            second = c;
        }
    }
    int64_t t = second / 100;
    // A small noise level is raised to 4, except when the maximum is 10 or less: there a few
    // counts can be the whole signal.
    if (t <= 3) t = data_max > 10 ? 4 : 0;
    int64_t T = 0;
    for (int64_t i = s; i < n; i++)
        if (hist[i] > t) T += hist[i];
    if (T <= 500) {
        for (int64_t i = 1; i < n; i++)
            if (hist[i] > 0) T += hist[i];
        t = 0;
        if (T == 0) return 1;
    }
    int64_t sum = 0;
    // Walks up from s until one percent of T has been passed, 2000 counts for T = 200000, and
    // returns the value just below that bin.
    for (int64_t i = s; i < n; i++) {
        if (hist[i] > t) sum += hist[i];
        if (static_cast<float>(sum) / static_cast<float>(T) >= 0.01f)
            return scaled ? static_cast<int>(bin_value(i) - 1) : static_cast<int>(i - 1);
    }
    return 1;
}

int hist_peak_end(const int32_t *hist, int n)
{
    if (!hist) return data_max;
    // The limit keeps bin i + 10, used for the result below, inside the histogram.
    const int64_t m = std::min(n - 1, 65500);
    if (data_max == data_min) return saturate_to_int32(static_cast<double>(data_max) + 1.0);
    const bool scaled = !unscaled_mapping();
    int64_t start;
    int64_t noise;
    if (!scaled && m <= 14) {
        start = 2;
        noise = 5;
    } else {
        if (scaled && m <= 0) return 2;
        int64_t largest = -10000, second = -10000, last = 0;
        // The values near zero are left out of the peak search: bins below 14 under the direct
        // mapping, values -13..13 under any other.
        for (int64_t i = scaled ? 0 : 14; i < m; i++) {
            if (scaled) {
                const int64_t v = bin_value(i);
                if (v >= -13 && v <= 13) continue;
            }
            const int64_t c = hist[i];
            if (c > largest) {
                second = largest;
                largest = c;
                // last follows the latest bin to enter the top two, so the search for the end
                // starts beyond both peaks.
                last = i;
            } else if (c > second) {
                second = c;
                last = i;
            }
        }
        start = last + 2;
        // One percent of the second peak, but at least 5. If no second peak was found, its
        // starting value of -10000 also ends up as 5.
        noise = std::max<int64_t>(second / 100, 5);
    }
    if (start >= m) return static_cast<int>(start);
    // Two neighbouring bins at or below the noise level mark the end of the peak, since a single
    // low bin may be a chance gap. The result lies ten bins further on, turned back into a value
    // under a mapping.
    for (int64_t i = std::max<int64_t>(start, 1); i < m; i++)
        if (hist[i] <= noise && hist[i - 1] <= noise)
            return scaled ? static_cast<int>(bin_value(i + 10)) : static_cast<int>(i + 10);
    return static_cast<int>(m);
}

// The share of counted pixels below and above the contrast window; the
// automatic contrast weighs the upper share.
void histogram_clip_percent(const int32_t *hist, int, float *below, float *above)
{
    if (below) *below = 0.0f;
    if (above) *above = 0.0f;
    if (!hist) return;
    // Clamped before the cast, so a contrast limit far outside the mapping gives an end bin and
    // not an index beyond the array.
    auto bin_of = [](int value) {
        const double b = std::trunc((value + hist_offset) * hist_factor);
        return static_cast<int64_t>(std::clamp(b, 0.0, 65536.0));
    };
    const int64_t lo = bin_of(contrast_min), hi = bin_of(contrast_max);
    int64_t n_below = 0, n_within = 0, n_above = 0;
    // Bin 0 is left out, and bins with 4 counts or fewer are passed over as noise, here and in the
    // two sums below.
    for (int64_t i = 1; i <= lo && i <= 65535; i++)
        if (hist[i] > 4) n_below += hist[i];
    for (int64_t i = lo + 1; i <= hi && i <= 65535; i++)
        if (hist[i] > 4) n_within += hist[i];
    // Starts above the larger limit, so no bin is counted twice when the limits are reversed. The
    // -1 is an end mark, not a count.
    for (int64_t i = std::max(lo, hi) + 1; i <= 65535; i++) {
        if (hist[i] == -1) break;
        if (hist[i] > 4) n_above += hist[i];
    }
    const int64_t total = n_below + n_within + n_above;
    if (total == 0) return;
    if (below) *below = static_cast<float>(100.0 * n_below / total);
    if (above) *above = static_cast<float>(100.0 * n_above / total);
}

// ---- Automatic contrast -----------------------------------------------------------

void auto_contrast(image_record *image, int max_value, float, int force)
{
    auto_contrast_with(image, max_value, force, false);
}

void auto_contrast_with(image_record *image, int max_value, int force, bool histogram_made)
{
    // Kept before the searches overwrite the globals, because limits the user has fixed are put
    // back at the end.
    const int old_min = contrast_min, old_max = contrast_max;
    // A reader's histogram carries its end mark (-1 in the last bin); without
    // it the reader made only the statistics and the histogram is made here.
    const bool reader_made_it = stats_from_reader && force != 1 && pixel_iscale == 1.0 && pixel_offset == 0 &&
                                !log_scale && image_histogram[HIST_BINS - 1] == -1;
    if (histogram_made) {
        saved_hist_offset = hist_offset;
        saved_hist_factor = hist_factor;
    } else if (!reader_made_it) {
        // Marks the histogram as not made. histogram_image clears the mark; without usable image
        // data it stays.
        image_histogram[0] = -1;
        size_t count = 0;
        if (image && image->data && checked_pixel_count(image->total_pixels_x, image->total_pixels_y, &count))
            histogram_image(image->data, static_cast<int64_t>(count), image_histogram);
        saved_hist_offset = hist_offset;
        saved_hist_factor = hist_factor;
    }
    shown_histogram = image_histogram;

    if (!old_contrast) {
        contrast_max = hist_upper_threshold(image_histogram, 65536, 0.0008);
        contrast_min = hist_lower_threshold(image_histogram, 65536);
        if (contrast_min > contrast_max) std::swap(contrast_min, contrast_max);
    } else {
        // Both limits must be set before histogram_clip_percent is called, as it measures the
        // share above the window from these globals.
        contrast_min = hist_lower_threshold(image_histogram, 65536);
        contrast_max = hist_peak_end(image_histogram, 65536);
        const int h = hist_upper_threshold(image_histogram, 65536, 0.00001);
        float above = 0.0f;
        histogram_clip_percent(shown_histogram, 65536, nullptr, &above);
        // If more than 0.2 percent of the counts lie above the peak's end, the higher threshold h
        // is used alone, otherwise the mean of the two: 300 and 900 give 600. The 64-bit sum
        // cannot overflow.
        contrast_max = above > 0.2f ? h : static_cast<int>((static_cast<int64_t>(contrast_max) + h) / 2);
        if (contrast_max > max_value) contrast_max = max_value;
        if (contrast_max >= 0 && contrast_max <= 99 && data_min >= 0 && data_max <= 65535) {
            contrast_min = 1;
            contrast_max = 100;
        }
        // For the other file types the upper limit is tripled, after the steps above: a window of
        // 1..100 becomes 1..300. The bound of 64999 keeps the product small.
        if (file_type != FT_MAR && file_type != FT_RAXIS2 && file_type != FT_RAXIS4 && contrast_max >= 1 &&
            contrast_max <= 64999)
            contrast_max *= 3;
    }

    // Both old limits return only if neither was still CONTRAST_AUTO, which stands for a limit not
    // yet chosen.
    if (fix_contrast && old_min != CONTRAST_AUTO && old_max != CONTRAST_AUTO) {
        contrast_min = old_min;
        contrast_max = old_max;
    }
    if (contrast_min_fixed && old_min != CONTRAST_AUTO) contrast_min = old_min;
    if (contrast_max_fixed && old_max != CONTRAST_AUTO) contrast_max = old_max;
    // One fixed limit can lie on the wrong side of the computed one, so the order is restored
    // last.
    if (contrast_min > contrast_max) std::swap(contrast_min, contrast_max);
}
