// The display's passes over a frame, made behind its decode. The work is cut
// into tasks, each needing the values up to a mark: parts of the statistics
// pass and bands of output rows of the box mean, in the order of their
// marks. Threads of their own take the tasks in turn and wait for the decoder
// to pass each task's mark; at the decode's end the decoding thread takes
// what is left too. Each thread adds its statistics parts into counts of its
// own, put together at the end: the result is that of one pass in order.
#include "imagedisplay/decode_followers.h"

#include "common/globals.h"
#include "common/histogram.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/pixel_stats.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t STATISTICS_PART = size_t(1) << 18;  // values per statistics task
constexpr int BAND_ROWS = 16;                        // output rows per box-mean task
constexpr int MAX_FOLLOWERS = 15;

struct follow_task {
    size_t need;        // values that must be final first
    bool band;          // a band of the box mean, else a statistics part
    int64_t first, end;  // values, or output rows
};

// One thread's share: its statistics parts, added up.
struct follower_slot {
    statistics_part part;
    std::vector<int32_t> counts;  // HIST_BINS, grow-only
};

struct follow_state {
    const int32_t *pixels = nullptr;
    int width = 0, height = 0;
    size_t count = 0;
    reduction_request ask;  // width 0: no box mean
    std::vector<follow_task> tasks;
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable moved;
    size_t done = 0;  // under m
    bool failed = false;
    // The threads, started with the first decode followed and kept waiting
    // for the next (a decode is a few milliseconds: starting threads for each
    // would cost a good part of that). Under m: the decode they are to follow
    // and how many have finished their part of the current one.
    pid_t owner = 0;
    int followers = 0;
    int64_t generation = 0;
    int finished = 0;
    std::condition_variable started, ended;
    follower_slot slots[MAX_FOLLOWERS + 1];  // the last is the decoding thread's
    frame_statistics statistics;
    frame_reduction reduction;
    // Staging hands the histogram and the box mean over by exchanging them
    // with the ones staged before, which the first decodes find empty: a
    // spare of each, made with the first, saves the next a fresh buffer.
    std::vector<int32_t> spare_histogram, spare_values;
    bool active = false;
    decode_follow_counters counters;
};

follow_state &state()
{
    static follow_state *s = new follow_state;  // outlives every exit handler
    return *s;
}

// Waits until the task's values are final; false when the decode failed.
bool wait_for(follow_state &s, const follow_task &t)
{
    std::unique_lock<std::mutex> lock(s.m);
    s.moved.wait(lock, [&] { return s.failed || s.done >= t.need; });
    return !s.failed;
}

void run_task(follow_state &s, const follow_task &t, follower_slot &slot)
{
    if (t.band) {
        const reduction_request &a = s.ask;
        box_filter_band(s.pixels, s.width, s.height, s.reduction.values.data(), a.scale, a.box, a.out_w,
                        a.overload, a.show_overload, int(t.first), int(t.end));
    } else {
        add_statistics_part(s.pixels, t.first, t.end, slot.counts.data(), &slot.part);
    }
}

void take_tasks(follow_state &s, follower_slot &slot)
{
    for (;;) {
        const size_t i = s.next.fetch_add(1);
        if (i >= s.tasks.size()) return;
        const follow_task &t = s.tasks[i];
        if (!wait_for(s, t)) return;
        run_task(s, t, slot);
    }
}

// The tasks in the order of their marks.
void plan_tasks(follow_state &s)
{
    s.tasks.clear();
    for (size_t first = 0; first < s.count; first += STATISTICS_PART) {
        const size_t end = std::min(s.count, first + STATISTICS_PART);
        s.tasks.push_back({end, false, int64_t(first), int64_t(end)});
    }
    const reduction_request &a = s.ask;
    if (a.width > 0) {
        std::vector<follow_task> bands;
        for (int k = 0; k < a.out_h; k += BAND_ROWS) {
            const int end = std::min(a.out_h, k + BAND_ROWS);
            const size_t rows = size_t(box_rows_end(end - 1, a.scale, a.box, s.height));
            bands.push_back({rows * size_t(s.width), true, k, end});
        }
        std::vector<follow_task> merged;
        merged.reserve(s.tasks.size() + bands.size());
        std::merge(s.tasks.begin(), s.tasks.end(), bands.begin(), bands.end(), std::back_inserter(merged),
                   [](const follow_task &x, const follow_task &y) { return x.need < y.need; });
        s.tasks.swap(merged);
    }
}

void follower_loop(follow_state &s, int k)
{
    int64_t seen = 0;
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
        s.started.wait(lock, [&] { return s.generation != seen; });
        seen = s.generation;
        lock.unlock();
        take_tasks(s, s.slots[k]);
        lock.lock();
        s.finished++;
        s.ended.notify_all();
    }
}

// The followers there are (started on first use): at most wanted.
int start_followers(follow_state &s, int wanted)
{
    if (s.followers > 0 && s.owner != getpid()) return 0;  // a forked child: the threads stayed with its parent
    s.owner = getpid();
    while (s.followers < wanted) {
        try {
            const int k = s.followers;
            std::thread([&s, k] { follower_loop(s, k); }).detach();
        } catch (const std::system_error &) {
            break;
        }
        s.followers++;
    }
    return s.followers;
}

// A buffer of at least n values: the one there, the spare, or (the first
// time) a fresh one and a spare with it.
void ready_buffer(std::vector<int32_t> *buffer, std::vector<int32_t> *spare, size_t n)
{
    if (buffer->size() >= n) return;
    if (spare->size() >= n) {
        buffer->swap(*spare);
        return;
    }
    buffer->resize(n);
    spare->resize(n);
}

}  // namespace

bool follow_decode_begin(const int32_t *values, int width, int height)
{
    follow_state &s = state();
    if (s.active) return false;
    size_t n = 0;
    const int wanted = std::min(parallel_threads() - 1, MAX_FOLLOWERS);
    // As the display would use them: made at the read's start's settings,
    // taken only when nothing that decides them has changed since.
    if (!values || wanted < 1 || verbose_mode || log_scale || pixel_mask_loaded != 0 ||
        !checked_pixel_count(width, height, &n))
        return false;
    s.pixels = values;
    s.width = width;
    s.height = height;
    s.count = n;
    s.ask = reduction_to_ask(width, height);
    size_t reduced = 0;
    if (s.ask.width > 0 && (s.ask.width != width || s.ask.height != height ||
                            !checked_pixel_count(s.ask.out_w, s.ask.out_h, &reduced)))
        s.ask = reduction_request();
    if (s.ask.width > 0) ready_buffer(&s.reduction.values, &s.spare_values, reduced);
    ready_buffer(&s.statistics.histogram, &s.spare_histogram, HIST_BINS);
    const int followers = start_followers(s, wanted);
    if (followers < 1) return false;
    plan_tasks(s);
    for (int k = 0; k <= MAX_FOLLOWERS; k++) {
        follower_slot &slot = s.slots[k];
        slot.part = statistics_part();
        if (k < followers || k == MAX_FOLLOWERS) {
            slot.counts.resize(HIST_BINS);
            memset(slot.counts.data(), 0, HIST_BINS * sizeof(int32_t));
        }
    }
    s.next = 0;
    s.active = true;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.done = 0;
        s.failed = false;
        s.finished = 0;
        s.generation++;
    }
    s.started.notify_all();
    s.counters.begun++;
    return true;
}

void follow_decode_advance(size_t done)
{
    follow_state &s = state();
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.done = std::min(done, s.count);
    }
    s.moved.notify_all();
}

void follow_decode_finish(bool decoded)
{
    follow_state &s = state();
    if (!s.active) return;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (decoded)
            s.done = s.count;
        else
            s.failed = true;
    }
    s.moved.notify_all();
    follower_slot &own = s.slots[MAX_FOLLOWERS];
    if (decoded) take_tasks(s, own);
    {
        // Every follower has ended its part: none reads the values or the
        // tasks any more.
        std::unique_lock<std::mutex> lock(s.m);
        s.ended.wait(lock, [&] { return s.finished == s.followers; });
    }
    s.active = false;
    if (!decoded) return;

    // The parts of every thread that took one, put together.
    std::vector<statistics_part> parts;
    std::vector<int32_t *> counts;
    int64_t covered = 0;
    for (follower_slot &slot : s.slots) {
        if (slot.part.count == 0) continue;
        parts.push_back(slot.part);
        counts.push_back(slot.counts.data());
        covered += slot.part.count;
    }
    frame_statistics &st = s.statistics;
    if (parts.empty() || covered != int64_t(s.count)) return;
    st.histogram_made = finish_statistics_parts(parts.data(), counts.data(), int(parts.size()), int64_t(s.count),
                                                &st.minimum, &st.maximum, &st.mean, st.histogram.data(),
                                                &st.hist_offset, &st.hist_factor);
    stage_statistics_made(s.pixels, s.count, &st);
    s.counters.staged++;
    if (s.ask.width > 0) {
        // Counted as the display counts: overloaded pixels only when the frame
        // reaches the overload (with none there the counts change nothing).
        s.reduction.made_for = s.ask;
        s.reduction.count_over = s.ask.show_overload && st.maximum >= s.ask.overload;
        stage_reduction_made(s.pixels, &s.reduction);
        s.counters.reductions++;
    }
}

decode_follow_counters decode_follow_statistics() { return state().counters; }
