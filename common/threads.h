// How the program starts a thread, and the mark of where each context of the
// README's table of threads and processes begins to run the program's code.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

// Put on the line before the function a thread or process of the table
// starts in (its "entry" column names the same context), as a declaration of
// its own: `CONTEXT_ENTRY(prefetch_worker);`. It generates no code: it is there
// for the reader and for scripts/check-threads, which holds the table and
// these marks against each other. Standing alone, it leaves the function's
// own declaration whole, so ctags and other tools that read declarations
// still see the function by its name.
#define CONTEXT_ENTRY(context) static_assert(true, #context)

// start_thread's own steps: the count of threads at work, and the hold.
bool thread_starting();
void wait_until_joined();
void thread_ended();

// The one way a thread is started: body runs on a new thread held by *t.
// False, *t left empty, when the system has no thread to give; callers then
// do the work themselves or go without. The caller joins it, through
// join_thread.
template <typename Body> bool start_thread(std::thread *t, Body &&body)
{
    const bool held = thread_starting();
    try {
        *t = std::thread([held, run = std::forward<Body>(body)]() mutable {
            if (held) wait_until_joined();
            run();
            thread_ended();
        });
        return true;
    } catch (const std::system_error &) {
        thread_ended();
        return false;
    }
}

// Joins a thread start_thread started, if it is joinable.
void join_thread(std::thread &t);

// The threads start_thread started whose body has not returned yet. The
// program's ending leaves none, unless it comes from within a pass of
// parallel_ranges (tests hold it to that).
int threads_at_work();

// For tests: while on, each thread start_thread starts waits, before its
// body, until join_thread is called on it, as a thread the system has not
// run yet would. Code that does not wait for a thread before it goes on
// (the ending, say) then finds it at work, whatever the machine's speed.
void hold_new_threads(bool on);
