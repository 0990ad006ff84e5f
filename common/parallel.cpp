// Work spread over the machine's cores.
#include "common/parallel.h"

#include "common/program_end.h"
#include "common/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> chosen_threads{0};

// Set on a thread while it runs ranges of a pass of the pool (on the pool's
// own threads, for good): a call from inside a pass must not wait for the
// pool, nor an ending from inside one for the pass.
thread_local bool in_pass = false;

// Threads kept waiting between passes. A pass over a frame is a few
// milliseconds; starting and ending its threads each time (stacks mapped and
// unmapped, with a flush of every core's address translations) cost about as
// much again. One caller at a time uses them: a call made while they are busy
// (from another thread, or from inside a pass) starts threads of its own, and
// so does a forked child, which has none of them. The program's ending stops
// and joins them (stop), after which every pass starts threads of its own.
class thread_pool {
public:
    // Runs body over tasks ranges of [0, count); false when the pool is
    // busy or not this process's.
    bool run(int64_t count, int64_t tasks, const std::function<void(int64_t, int64_t)> &body)
    {
        if (in_pass || getpid() != owner_) return false;
        std::unique_lock<std::mutex> in_use(use_, std::try_to_lock);
        if (!in_use.owns_lock() || stopped_) return false;
        if (!grow(int(tasks - 1))) return false;
        int64_t generation;
        {
            std::lock_guard<std::mutex> lock(m_);
            body_ = &body;
            count_ = count;
            tasks_ = tasks;
            next_ = 0;
            unfinished_ = tasks;
            generation = ++generation_;
        }
        wake_.notify_all();
        in_pass = true;
        take_ranges(generation);
        in_pass = false;
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        body_ = nullptr;
        return true;
    }

    // Ends the kept threads and joins them, once a pass in progress (on
    // another thread) is over. In a forked child there are none to join, and
    // from inside a pass (an ending within its body) the pass cannot be
    // waited for: they are left waiting, on a pool that is never destroyed.
    void stop()
    {
        if (getpid() != owner_ || in_pass) return;
        std::lock_guard<std::mutex> in_use(use_);
        {
            std::lock_guard<std::mutex> lock(m_);
            stopped_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : workers_) join_thread(t);
        workers_.clear();
    }

private:
    bool grow(int wanted)
    {
        while (int(workers_.size()) < wanted) {
            std::thread worker;
            if (!start_thread(&worker, [this] { work(); }))
                break;  // fewer threads: the ranges are shared among those there are
            workers_.push_back(std::move(worker));
            at_program_end(stop_pool);
        }
        return true;
    }

    static void stop_pool();

    // Runs ranges of the pass `generation` until none is left. Ranges are
    // claimed under the lock, so a thread that wakes late never takes a range
    // of a later pass for one of its own.
    void take_ranges(int64_t generation)
    {
        for (;;) {
            const std::function<void(int64_t, int64_t)> *body;
            int64_t begin, end;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (generation_ != generation || next_ >= tasks_) return;
                const int64_t k = next_++;
                body = body_;
                begin = count_ * k / tasks_;
                end = count_ * (k + 1) / tasks_;
            }
            (*body)(begin, end);
            std::lock_guard<std::mutex> lock(m_);
            if (--unfinished_ == 0) done_.notify_all();
        }
    }

    CONTEXT_ENTRY(pool_thread);
    void work()
    {
        in_pass = true;
        int64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return generation_ != seen || stopped_; });
                if (stopped_) return;
                seen = generation_;
            }
            take_ranges(seen);
        }
    }

    const pid_t owner_ = getpid();
    std::mutex use_, m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;  // under use_ and m_: set once, by stop
    const std::function<void(int64_t, int64_t)> *body_ = nullptr;
    int64_t count_ = 0, tasks_ = 0, next_ = 0, unfinished_ = 0, generation_ = 0;
};

// Never destroyed: the program's ending joins its threads (stop_pool), and
// an ending that skips that step (a forked child's) leaves them nothing
// destroyed to wake on.
thread_pool &pool()
{
    static thread_pool *p = new thread_pool;
    return *p;
}

void thread_pool::stop_pool() { pool().stop(); }

// A thread of one pass, started while the pool's threads are busy or not
// this process's: it runs its range and ends.
CONTEXT_ENTRY(pool_thread);
void run_pass_range(const std::function<void(int64_t, int64_t)> &body, int64_t begin, int64_t end)
{
    body(begin, end);
}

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
    if (pool().run(count, tasks, body)) return;
    auto range = [count, tasks](int64_t k) { return count * k / tasks; };
    std::vector<std::thread> helpers(size_t(tasks - 1));
    int64_t k = 1;
    for (; k < tasks; k++) {
        const int64_t begin = range(k), end = range(k + 1);
        if (!start_thread(&helpers[size_t(k - 1)], [&body, begin, end] { run_pass_range(body, begin, end); }))
            break;  // no more threads to be had: the rest runs here
    }
    body(range(0), range(1));
    if (k < tasks) body(range(k), count);
    for (std::thread &t : helpers) join_thread(t);
}

void parallel_items(int64_t count, const std::function<void(int64_t)> &body)
{
    if (count <= 0) return;
    std::atomic<int64_t> next{0};
    parallel_ranges(std::min<int64_t>(parallel_threads(), count), 1, [&](int64_t, int64_t) {
        for (int64_t i = next++; i < count; i = next++) body(i);
    });
}
