// The count of the threads at work and the hold tests put on new threads:
// see threads.h.
#include "common/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> at_work{0};
std::atomic<bool> holding{false}, ever_held{false};

// The held threads that may go on: those join_thread has been called on,
// until the join is over. Never destroyed: a held thread may still wait on
// it while exit runs the static destructors.
struct thread_hold {
    std::mutex m;
    std::condition_variable released_one;
    std::vector<std::thread::id> released;
};
thread_hold &hold()
{
    static thread_hold *h = new thread_hold;
    return *h;
}

}  // namespace

bool thread_starting()
{
    at_work++;
    return holding;
}

void thread_ended() { at_work--; }

void wait_until_joined()
{
    thread_hold &h = hold();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(h.m);
    h.released_one.wait(lock,
                        [&] { return std::find(h.released.begin(), h.released.end(), self) != h.released.end(); });
}

void join_thread(std::thread &t)
{
    if (!t.joinable()) return;
    // The release is noted before the join and taken back after it, so that
    // the id, free again, never lets a later thread of that id pass.
    const std::thread::id id = t.get_id();
    const bool held = ever_held;
    if (held) {
        std::lock_guard<std::mutex> lock(hold().m);
        hold().released.push_back(id);
        hold().released_one.notify_all();
    }
    t.join();
    if (held) {
        std::lock_guard<std::mutex> lock(hold().m);
        std::vector<std::thread::id> &r = hold().released;
        r.erase(std::remove(r.begin(), r.end(), id), r.end());
    }
}

int threads_at_work() { return at_work; }

void hold_new_threads(bool on)
{
    if (on) ever_held = true;
    holding = on;
}
