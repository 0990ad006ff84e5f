// The main of every unit test program. A test that ends the process (exit()
// or quick_exit() in the code under test, say) before it has finished would
// otherwise leave status 0 behind, and ctest, which runs each test in a
// process of its own, would record a pass for checks that never ran. The
// guard turns such an end into a failure. Death tests run their statement in
// a child process and may end it as they please.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

pid_t main_process = 0;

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
    return RUN_ALL_TESTS();
}
