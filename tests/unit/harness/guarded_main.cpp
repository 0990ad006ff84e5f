// The main of every unit test program. A test that ends the process (exit()
// or quick_exit() in the code under test, say) before it has finished would
// otherwise leave status 0 behind, and ctest, which runs each test in a
// process of its own, would record a pass for checks that never ran. The
// guard turns such an end into a failure. Death tests run their statement in
// a child process and may end it as they please.
//
// A skipped test never ran its checks either: a run with no failure but with
// a skipped test ends with SKIPPED_STATUS, which ctest reports as skipped
// (its SKIP_RETURN_CODE), never as passed. A failure still ends with 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

pid_t main_process = 0;

constexpr int SKIPPED_STATUS = 77;

void fail_if_a_test_was_running()
{
    if (getpid() != main_process || testing::internal::InDeathTestChild()) return;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return;
    fflush(stdout);
    fprintf(stderr, "\n[  FAILED  ] %s.%s ended the process before it finished\n", test->test_suite_name(),
            test->name());
    fflush(stderr);
    _exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    main_process = getpid();
    atexit(fail_if_a_test_was_running);
    at_quick_exit(fail_if_a_test_was_running);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.skipped_test_count() > 0) {
        fprintf(stderr, "%d test(s) skipped: the run is reported as skipped, not passed\n",
                run.skipped_test_count());
        return SKIPPED_STATUS;
    }
    return status;
}
