// The ending Xlib makes itself when the X connection breaks (its default
// handler of a fatal I/O error exits with 1) runs the program's ending steps
// too: every part's threads have ended behind it. The case runs in a fresh
// process (ending_child.h), on a private X server.
#include <gtest/gtest.h>

#include "ending_child.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace test_program_end_x {

namespace {

using namespace ending_child;

// The server's name for the case's process, which starts the test anew:
// the server stays the test's own.
constexpr const char DISPLAY_VARIABLE[] = "VESK_TEST_ENDING_DISPLAY";

TEST(ProgramEndX, XlibsEndingOnABrokenConnectionEndsEveryPartsThreads)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    xvfb_server x;
    std::string display;
    if (const char *given = getenv(DISPLAY_VARIABLE)) {
        display = given;
    } else {
        std::string why;
        ASSERT_TRUE(x.start(&why)) << why;
        display = x.display_name;
        setenv(DISPLAY_VARIABLE, display.c_str(), 1);
    }
    auto connection_broken = [&display] {
        Display *d = XOpenDisplay(display.c_str());
        if (!d) _exit(NOT_STARTED);
        shutdown(ConnectionNumber(d), SHUT_RDWR);
        XSync(d, False);
    };
    EXPECT_EXIT(end_while_at_work(start_every_part, connection_broken), testing::ExitedWithCode(1),
                "X connection to .* broken|fatal IO error");
    unsetenv(DISPLAY_VARIABLE);
}

}  // namespace

}  // namespace test_program_end_x
