// Resolution rings set over the remote control in a whole viewer on a private
// Xvfb: a new ring list replaces the rings on the screen, so the picture is
// the one the new list gives from a screen without rings.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "flat_smv.h"
#include "viewer_session.h"

#include "app/socket_commands.h"
#include "imagedisplay/display.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace test_socket_rings_xvfb {

TEST(SocketRings, ANewRingListErasesTheRingsShownBefore)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 1024, 768, VIEWER_FONT_PATH, 24)) << why;
    scratch_dir dir("/tmp/vesk_rings_XXXXXX");
    ASSERT_FALSE(dir.path().empty());
    const std::string image = dir.path() + "/flat.img";
    ASSERT_TRUE(write_flat_smv(image, 500, 0));
    setenv("NO_VESK_BEAM_CENTER", "1", 1);
    const viewer_result r = run_viewer(server, {image}, [](viewer_driver &v) {
        auto picture = [&] {
            v.settle();
            return v.grab(image_xwindow, pixmap_width, pixmap_height);
        };
        const std::vector<unsigned long> bare = picture();
        parse_input("rings 10\n");
        const std::vector<unsigned long> first = picture();
        v.check(first != bare, "rings 10 drew nothing");
        parse_input("rings 6 5\n");
        const std::vector<unsigned long> replaced = picture();
        // The same list drawn from a screen without rings.
        parse_input("rings off\n");
        v.check(picture() == bare, "rings off left rings on the screen");
        parse_input("rings 6 5\n");
        const std::vector<unsigned long> fresh = picture();
        v.check(fresh != bare && fresh != first, "rings 6 5 drew nothing new");
        v.check(replaced == fresh, "the ring of 10 A stayed after a new ring list");
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "");
}

}  // namespace test_socket_rings_xvfb
