// The program's one ending stops and joins every thread the program started,
// whichever part started it and whatever it is doing: end_program, and the
// exit handler for the endings libraries make themselves (a plain exit, Xt's
// fatal error), leave no thread at work behind the ending's steps; an ending
// from inside a pass does not wait for that pass; exit handlers registered
// before a part started its threads (as HDF5 registers its own at its start)
// run after those threads have ended; a step beyond the ending's room is
// said, and the others still run. Each case runs in a fresh process
// (ending_child.h).
#include <gtest/gtest.h>

#include "common/program_end.h"
#include "ending_child.h"

#include <X11/Intrinsic.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace test_program_end {

namespace {

using namespace ending_child;

[[noreturn]] void end_with_zero() { end_program(0); }
[[noreturn]] void library_exit() { exit(1); }

// Xt's own fatal error: its default handler prints it and exits with 1.
[[noreturn]] void xt_fatal_error()
{
    XtToolkitInitialize();
    XtAppError(XtCreateApplicationContext(), "an error the toolkit ends the program for");
    _exit(DID_NOT_END);
}

struct ending_case {
    const char *what;
    std::function<int()> start;
    void (*end)();
    int status;
    const char *said;  // what the ending prints on standard error
};

TEST(ProgramEnd, EveryPartsThreadsEndedByEveryEnding)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ending_case cases[] = {
        {"the digest thread, end_program", start_digest, end_with_zero, 0, ""},
        {"the warming thread, end_program", start_warming, end_with_zero, 0, ""},
        {"the read-ahead worker, end_program", start_read_ahead, end_with_zero, 0, ""},
        {"the pool's kept threads, end_program", start_pool, end_with_zero, 0, ""},
        {"every part, a library's exit", start_every_part, library_exit, 1, ""},
        {"every part, Xt's fatal error", start_every_part, xt_fatal_error, 1, "Error: an error the toolkit"},
        {"the read-ahead worker, a library's exit", start_read_ahead, library_exit, 1, ""},
        {"the digest thread, a library's exit", start_digest, library_exit, 1, ""},
    };
    for (const ending_case &c : cases)
        EXPECT_EXIT(end_while_at_work(c.start, c.end), testing::ExitedWithCode(c.status), c.said) << c.what;
}

// An exit from inside a pass (a library's, in the pass's body, on whichever
// thread took the first range): the ending cannot wait for the pass, and
// ends the process with the exit's status, the pool's kept threads left
// waiting.
TEST(ProgramEnd, AnExitFromInsideAPassEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exit_within_a_pass = [] {
        parallel_ranges(4000, 1, [](int64_t begin, int64_t) {
            if (begin == 0) exit(0);
        });
    };
    EXPECT_EXIT(end_while_at_work(start_pool, exit_within_a_pass, true), testing::ExitedWithCode(0), "");
}

// A library set up between two parts' first threads registers its exit
// handler between theirs (HDF5 at its start, say); on an exit that does not
// come through end_program, the later part's threads have ended before that
// handler runs.
TEST(ProgramEnd, HandlersRegisteredBeforeAPartStartedRunAfterItsThreadsEnded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pool_library_then_others = [] {
        const int pool = start_pool();
        atexit(no_thread_at_work);  // the library's handler
        return pool + start_read_ahead() + start_digest();
    };
    EXPECT_EXIT(end_while_at_work(pool_library_then_others, library_exit), testing::ExitedWithCode(1), "");
}

std::atomic<int> steps_run{0};
template <int N> void counted_step() { steps_run++; }

template <int... N> void register_steps(std::integer_sequence<int, N...>)
{
    (at_program_end(counted_step<N>), ...);
}

void sixteen_steps_ran()
{
    if (steps_run != 16) {
        fprintf(stderr, "%d steps ran at the end\n", steps_run.load());
        _exit(THREADS_LEFT);
    }
}

// The ending has room for sixteen steps: a seventeenth is said on standard
// error when it is given, and the sixteen still run at the end.
TEST(ProgramEnd, AStepBeyondTheRoomIsSaid)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto seventeen_steps = [] {
        atexit(sixteen_steps_ran);
        register_steps(std::make_integer_sequence<int, 17>());
        end_program(0);
    };
    EXPECT_EXIT(seventeen_steps(), testing::ExitedWithCode(0),
                "the program's ending has room for 16 steps: .* will not run at the end");
}

}  // namespace

}  // namespace test_program_end
