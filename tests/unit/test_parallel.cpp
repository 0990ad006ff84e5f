// Passes over the machine's cores: every index exactly once in every pass,
// however many passes follow each other and whatever their size; calls from
// inside a pass, from two threads at once and from a forked child finish.
#include <gtest/gtest.h>

#include "common/parallel.h"

#include <atomic>
#include <cstdint>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_parallel {

namespace {

// Counts how often each index of [0, count) was visited by one pass.
std::vector<int> visits(int64_t count, int64_t per_task)
{
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    parallel_ranges(count, per_task, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; i++) seen[size_t(i)]++;
    });
    std::vector<int> out;
    for (auto &v : seen) out.push_back(v.load());
    return out;
}

bool each_once(const std::vector<int> &v)
{
    for (int n : v)
        if (n != 1) return false;
    return true;
}

TEST(ParallelRanges, EveryIndexOnceInPassesOfEverySize)
{
    // Passes of changing sizes and task counts in quick succession: a thread
    // still busy with one pass must never take a range of the next.
    for (int round = 0; round < 300; round++) {
        const int64_t count = 1 + (round * 7919) % 997;
        const int64_t per = 1 + round % 5;
        ASSERT_TRUE(each_once(visits(count, per))) << "round " << round << ", " << count << " items";
    }
    for (int threads : {1, 3, 16}) {
        set_parallel_threads(threads);
        EXPECT_TRUE(each_once(visits(100000, 1))) << threads << " threads";
    }
    set_parallel_threads(0);
    EXPECT_TRUE(visits(0, 1).empty());
}

TEST(ParallelRanges, NestedAndConcurrentCallsFinish)
{
    // A pass whose ranges start passes of their own.
    std::atomic<int64_t> inner{0};
    parallel_ranges(8, 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; i++)
            parallel_ranges(1000, 1, [&](int64_t b, int64_t e) { inner += e - b; });
    });
    EXPECT_EQ(inner.load(), 8 * 1000);

    // Two threads calling at once, each many times.
    std::atomic<int> wrong{0};
    auto caller = [&] {
        for (int k = 0; k < 200; k++)
            if (!each_once(visits(5000 + k, 1))) wrong++;
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);

    // parallel_items hands out every item once.
    std::vector<std::atomic<int>> items(777);
    parallel_items(777, [&](int64_t i) { items[size_t(i)]++; });
    for (auto &v : items) ASSERT_EQ(v.load(), 1);
}

TEST(ParallelRanges, AForkedChildRunsItsPasses)
{
    ASSERT_TRUE(each_once(visits(100000, 1)));  // the parent's threads exist now
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);  // a pass waiting for threads the child does not have ends the child
        _exit(each_once(visits(100000, 1)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's pass did not finish: " << status;
}

}  // namespace

}  // namespace test_parallel
