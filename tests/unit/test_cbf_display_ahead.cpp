// A full CBF's display work made while the reading process checks the file:
// the viewer decodes the pixels itself meanwhile, and the box mean at the
// shown size is made in that wait too. In the running viewer on a private
// Xvfb (24-bit TrueColor, where the display reduces values, and 8-bit
// PseudoColor, where it does not), 2463 x 2527 frames are loaded with that
// work made ahead and without it: the pictures in the image window must be
// the same, pixel for pixel; a file the reading process refuses after the
// work was made ahead must leave the picture of the frame before on the
// screen, also when it is drawn again. The frames are numpy's
// (scripts/make-cbf-ahead-frames.py, /usr/bin/python3): p and q with
// different pixels, q with a wrong digest, s with another overload and a
// mini-CBF.
#include "viewer_session.h"

#include "app/load_sequence.h"
#include "imagedisplay/work_ahead.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/display.h"
#include "imagedisplay/colors.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"

#include "generated_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_cbf_display_ahead {

namespace {

scratch_dir frames_dir(scratch_dir::none);
std::string fx(const std::string &name) { return frames_dir.file(name); }

// The frame as the image window's backing store holds it: its place, its
// size and its pixels row by row.
struct picture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const picture &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height && pixels == o.pixels;
    }
};

picture shown_picture()
{
    picture p;
    XSync(display, False);
    p.x = image_offset_x;
    p.y = image_offset_y;
    p.width = shown_width;
    p.height = shown_height;
    if (!image_drawable || p.width < 1 || p.height < 1) return p;
    XImage *im =
        XGetImage(display, image_drawable, p.x, p.y, unsigned(p.width), unsigned(p.height), AllPlanes, ZPixmap);
    if (!im) return p;
    p.pixels.reserve(size_t(p.width) * size_t(p.height));
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) p.pixels.push_back(XGetPixel(im, x, y));
    XDestroyImage(im);
    return p;
}

std::string describe(const picture &p)
{
    return std::to_string(p.width) + " x " + std::to_string(p.height) + " at " + std::to_string(p.x) + "," +
           std::to_string(p.y) + " (" + std::to_string(p.pixels.size()) + " pixels read)";
}

// Where two pictures of the same place first differ, for the report.
std::string first_difference(const picture &a, const picture &b)
{
    if (a.width != b.width || a.height != b.height || a.x != b.x || a.y != b.y)
        return describe(a) + " against " + describe(b);
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++)
        if (a.pixels[i] != b.pixels[i])
            return "pixel " + std::to_string(i % size_t(a.width)) + "," + std::to_string(i / size_t(a.width)) +
                   ": " + std::to_string(a.pixels[i]) + " against " + std::to_string(b.pixels[i]);
    return "pixel counts " + std::to_string(a.pixels.size()) + " and " + std::to_string(b.pixels.size());
}

class CbfDisplayAhead : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        frames_dir =
            generated::linked_scratch(generated::shared_fixtures("cbf_ahead", "make-cbf-ahead-frames.py"));
    }
    static void TearDownTestSuite() { frames_dir.remove(); }

    // The depth's server, shared by the tests; this names it and stops nothing.
    xvfb_server server;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(frames_dir);
        std::string why;
        const xvfb_server *shared = shared_xvfb_server(&why, 1280, 1024, VIEWER_FONT_PATH, GetParam());
        ASSERT_NE(shared, nullptr) << why;
        server.display_name = shared->display_name;
    }
};

// The viewer's side of a test: loads as the Load window does, and what the
// display used.
struct session {
    viewer_driver &v;
    bool reduces = false;  // the display reduces values on this visual

    int load(const std::string &name)
    {
        const int r = load_image_file(fx(name).c_str(), &marimage);
        v.settle();
        return r;
    }

    // q shown first, cold; the program's work ahead installed and the
    // reader's buffer made ready, so that the next full CBF of this size is
    // decoded while the reading process checks it.
    bool ready()
    {
        install_work_ahead();
        reduces = direct_pixels != 0;
        cbf_own_section s;
        if (!find_own_cbf_section(fx("p.cbf").c_str(), &s)) {
            v.check(false, "p.cbf has no section of its own decoder");
            return false;
        }
        const bool warm = v.until([&] {
            warm_own_cbf_buffer(s);
            return own_cbf_decode_ahead(s);
        });
        v.check(warm, "the reader's buffer never became ready");
        return warm;
    }

    // Loads name and checks the display's use of a reduction made ahead.
    picture shown_after_load(const std::string &name, bool expect_ahead)
    {
        const long taken = reductions_ahead_taken();
        v.check(load(name) == 1, name + " was not loaded");
        const long used = reductions_ahead_taken() - taken;
        v.check(used == (expect_ahead ? 1 : 0), name + ": " + std::to_string(used) +
                                                    " reductions made ahead used, want " +
                                                    std::to_string(expect_ahead ? 1 : 0));
        return shown_picture();
    }

    void same(const picture &got, const picture &want, const std::string &what)
    {
        v.check(!want.pixels.empty() && got == want, what + ": " + first_difference(got, want));
    }
};

TEST_P(CbfDisplayAhead, PicturesMadeAheadAreThoseOfTheNormalPath)
{
    const viewer_result r = run_viewer(server, {fx("q.cbf")}, [](viewer_driver &v) {
        session s{v};
        if (!s.ready()) return;
        // The normal path: nothing of the display made ahead.
        ahead_hooks.stage_display_ahead = nullptr;
        const picture p_normal = s.shown_after_load("p.cbf", false);
        const picture q_normal = s.shown_after_load("q.cbf", false);
        v.check(p_normal.width > 100 && p_normal.width < 2463, "p is not shown reduced: " + describe(p_normal));
        v.check(!(p_normal == q_normal), "p and q look alike: the comparison would see no stale picture");
        // Made ahead, in turns, each frame its own picture.
        install_work_ahead();
        for (const char *name : {"p.cbf", "q.cbf", "p.cbf"}) {
            const picture &want = name[0] == 'p' ? p_normal : q_normal;
            s.same(s.shown_after_load(name, s.reduces), want, std::string(name) + " made ahead");
        }
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "") << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
}

TEST_P(CbfDisplayAhead, ARefusedFileAfterWorkAheadLeavesThePictureShown)
{
    const viewer_result r = run_viewer(server, {fx("q.cbf")}, [](viewer_driver &v) {
        session s{v};
        if (!s.ready()) return;
        const picture p_shown = s.shown_after_load("p.cbf", s.reduces);
        // q's pixels decode well and their reduction is made while CBFlib
        // checks the file; its digest is wrong, so nothing of q may show.
        const long taken = reductions_ahead_taken();
        v.check(s.load("q_badmd5.cbf") != 1, "the file with a wrong digest was loaded");
        s.same(shown_picture(), p_shown, "after the refused file");
        // Drawn again without a read (a contrast change, an expose): still p,
        // from p's own values.
        redraw_image();
        v.settle();
        s.same(shown_picture(), p_shown, "p drawn again after the refused file");
        show_loaded_image(&marimage, 0);
        v.settle();
        s.same(shown_picture(), p_shown, "p shown again after the refused file");
        v.check(reductions_ahead_taken() == taken, "a reduction made of the refused file was used");
        // The next good file shows as it would without the refused one.
        ahead_hooks.stage_display_ahead = nullptr;
        const picture q_normal = s.shown_after_load("q.cbf", false);
        install_work_ahead();
        s.same(s.shown_after_load("p.cbf", s.reduces), p_shown, "p after the refused file");
        s.same(s.shown_after_load("q.cbf", s.reduces), q_normal, "q after the refused file");
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "") << r.err;
    EXPECT_NE(r.err.find("CBFlib"), std::string::npos) << r.err;
}

// Pixels of a picture in the colour of overloaded values.
long overload_marks(const picture &p)
{
    return long(std::count(p.pixels.begin(), p.pixels.end(), overload_pixel));
}

TEST_P(CbfDisplayAhead, AFrameWithAnotherOverloadIsReducedWithItsOwn)
{
    // s has a lower overload in its header than p and q, and a block above
    // it, marked as overloaded on the screen. While the reading process
    // checks a file, the overload is expected to be that of the frame before.
    const viewer_result r = run_viewer(server, {fx("q.cbf")}, [](viewer_driver &v) {
        session s{v};
        if (!s.ready()) return;
        show_overload = 1;
        ahead_hooks.stage_display_ahead = nullptr;
        s.load("p.cbf");
        const picture q_normal = s.shown_after_load("q.cbf", false);
        s.load("p.cbf");
        const picture s_normal = s.shown_after_load("s.cbf", false);
        v.check(overload_value == 50000, "the header's overload is not in use: " + std::to_string(overload_value));
        v.check(overload_marks(s_normal) > 0 && overload_marks(q_normal) == 0,
                "overload marks: " + std::to_string(overload_marks(s_normal)) + " in s, " +
                    std::to_string(overload_marks(q_normal)) + " in q");
        install_work_ahead();
        // After p (65000): made ahead for 65000, so the display reduces afresh.
        s.load("p.cbf");
        s.same(s.shown_after_load("s.cbf", false), s_normal, "s after a frame with another overload");
        // After a frame with the same overload, what was made ahead is used.
        s.same(s.shown_after_load("s.cbf", s.reduces), s_normal, "s after a frame with the same overload");
        s.same(s.shown_after_load("q.cbf", false), q_normal, "q after s");
        // A mini-CBF between full CBFs (its count cutoff is no full CBF's
        // overload): the next full CBF of the series uses what was made ahead.
        s.load("p.cbf");
        v.check(s.load("m.cbf") == 1 && overload_value != 65000, "the mini-CBF's cutoff is not in use");
        s.same(s.shown_after_load("q.cbf", s.reduces), q_normal, "q after a mini-CBF");
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "") << r.err;
}

INSTANTIATE_TEST_SUITE_P(Depths, CbfDisplayAhead, ::testing::Values(24, 8),
                         [](const ::testing::TestParamInfo<int> &i) { return "Depth" + std::to_string(i.param); });

}  // namespace

}  // namespace test_cbf_display_ahead
