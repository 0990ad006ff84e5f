// Work spread over the machine's cores.
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> chosen_threads{0};

}  // namespace

void set_parallel_threads(int n) { chosen_threads = std::clamp(n, 0, 64); }

int parallel_threads()
{
    if (const int chosen = chosen_threads) return chosen;
    // The cores this process may run on (a CPU set or affinity mask can be
    // smaller than the machine).
    static const int threads = [] {
        cpu_set_t set;
        int n = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
        if (n < 1) n = int(std::thread::hardware_concurrency());
        return std::clamp(n, 1, 16);
    }();
    return threads;
}

void parallel_ranges(int64_t count, int64_t min_per_task, const std::function<void(int64_t, int64_t)> &body)
{
    if (count <= 0) return;
    const int64_t per = std::max<int64_t>(min_per_task, 1);
    const int64_t tasks = std::min<int64_t>(parallel_threads(), (count + per - 1) / per);
    if (tasks <= 1) {
        body(0, count);
        return;
    }
    auto range = [count, tasks](int64_t k) { return count * k / tasks; };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(tasks - 1));
    int64_t k = 1;
    for (; k < tasks; k++) {
        try {
            helpers.emplace_back(body, range(k), range(k + 1));
        } catch (const std::system_error &) {
            break;  // no more threads to be had: the rest runs here
        }
    }
    body(range(0), range(1));
    if (k < tasks) body(range(k), count);
    for (std::thread &t : helpers) t.join();
}

void parallel_items(int64_t count, const std::function<void(int64_t)> &body)
{
    if (count <= 0) return;
    std::atomic<int64_t> next{0};
    parallel_ranges(std::min<int64_t>(parallel_threads(), count), 1, [&](int64_t, int64_t) {
        for (int64_t i = next++; i < count; i = next++) body(i);
    });
}
