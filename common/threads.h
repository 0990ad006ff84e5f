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

// The one way a thread is started: body runs on a new thread held by *t.
// False, *t left empty, when the system has no thread to give; callers then
// do the work themselves or go without. The caller joins or detaches it.
template <typename Body> bool start_thread(std::thread *t, Body &&body)
{
    try {
        *t = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}
