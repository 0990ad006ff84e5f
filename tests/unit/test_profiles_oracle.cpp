// Line, circle and radial profiles against numpy and scipy
// (scripts/profile_oracle.py): every interpolation, sampling and width over a
// noisy gradient, lines in every direction.
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "analysis/plot_values.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/plots.h"
#include "profile_oracle_support.h"
#include "scoped_global.h"

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_profiles_oracle {

namespace {

// Each test calls a plot function, which leaves its curve in last_profile, and then has the script
// work out the same curve from the same pixels and settings. Members are destroyed in reverse
// order of declaration, so the scoped globals, marimage.data among them, go before the pixel
// vector they were pointed at.
class ProfilesOracle : public ::testing::Test {
protected:
    // The sides differ, so an index that mixes up x and y cannot pass unnoticed.
    static constexpr int W = 300, H = 220;
    std::vector<int32_t> pixels;
    scratch_dir folder{scratch_dir::none};
    std::string dir, raw;
    scoped_global<int32_t *> data{marimage.data, nullptr};
    scoped_global<int> w{image_width, W}, h{image_height, H};
    scoped_global<Window> no_window{line_xwindow, Window(0)};
    scoped_global<int> interp{lineinterp, INTERP_NONE}, width{linewidth, 1}, q{q_axis, 0};

    void SetUp() override
    {
        // The skip comes before the folder is made. GoogleTest still calls TearDown after a skip
        // in SetUp, so remove() also has to cope with a scratch_dir that is none.
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        folder = scratch_dir("/tmp/vesk_profiles_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();
        raw = dir + "/image.raw";
        // The fixed seed gives the same image on every run, so a failing case can be repeated.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(0, 400);
        pixels.resize(size_t(W) * H);
        // The slopes differ (7 per column, 3 per row), so swapped axes change the values. Pixel
        // (0, 0) lies in 1000 to 1400 and pixel (299, 219) in 3750 to 4150.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) pixels[size_t(y) * W + x] = 1000 + 7 * x + 3 * y + noise(rng);
        // The image record borrows the vector's buffer, so pixels must not be resized from here
        // on.
        marimage.data = pixels.data();
        ASSERT_TRUE(profile_oracle::write_raw(raw, pixels.data(), pixels.size()));
    }

    void TearDown() override { folder.remove(); }

    // Interpolation and width come from the globals and sampling from last_profile, so call this
    // after the plot and while the case's scoped_global values still hold. g is the geometry: four
    // numbers for a line, three for a circle or a radial profile.
    std::vector<double> oracle(const std::string &kind, const std::vector<double> &g)
    {
        return profile_oracle::run(raw, W, H, lineinterp, last_profile.sampling, linewidth, kind, g,
                                   dir + "/oracle.txt");
    }
};

TEST_F(ProfilesOracle, LinesOfEveryDirectionWidthAndSampling)
{
    struct Case {
        double x0, y0, x1, y1;
        int width, sampling;
    } cases[] = {
        {20.3, 30.7, 250.2, 160.1, 1, 1},  // general direction
        {20.3, 30.7, 250.2, 160.1, 4, 2},
        {250.5, 190.2, 30.1, 10.6, 3, 4},    // the other way round
        {15, 100.2, 280, 100.4, 3, 2},       // rows equal: averaged across in y
        {150.4, 10, 150.2, 200, 5, 1},       // columns equal: averaged across in x
        {40, 40, 43, 40, 1, 1},              // the shortest line drawn
        {-20.5, -10.2, 320.7, 230.1, 3, 2},  // from outside across the image and out again
    };
    for (int mode : {INTERP_NONE, INTERP_BILINEAR}) {
        scoped_global<int> im(lineinterp, mode);
        for (const Case &c : cases) {
            // The width reaches the plot as an argument but the script through linewidth, so both
            // must carry the case's value.
            scoped_global<int> lw(linewidth, c.width);
            plot_line_profile(c.x0, c.y0, c.x1, c.y1, c.width, c.sampling, PLOT_STEPS);
            const std::string what = "line " + std::to_string(c.x0) + "," + std::to_string(c.y0) + " interp " +
                                     std::to_string(mode) + " width " + std::to_string(c.width) + " sampling " +
                                     std::to_string(c.sampling);
            const std::vector<double> want = oracle("line", {c.x0, c.y0, c.x1, c.y1});
            // An empty answer means the script gave nothing to compare with, which is reported
            // apart from a wrong curve.
            ASSERT_FALSE(want.empty()) << what;
            profile_oracle::expect_matches(last_profile.values.data(), last_profile.count, want, 1e-5, what);
        }
    }
}

TEST_F(ProfilesOracle, CirclesAndAnnuli)
{
    // The last circle spans x from 10 to 290 but y from -30 to 250, so it leaves the image at the
    // top and bottom and stays inside at the sides.
    struct Case {
        double cx, cy, r;
        int width, sampling;
    } cases[] = {
        {150.4, 100.2, 40, 1, 1}, {150, 110, 60, 3, 2},  {120, 90, 25, 4, 1},
        {150, 110, 3, 1, 8},      {150, 110, 140, 3, 1},  // past the edges of the image
    };
    for (int mode : {INTERP_NONE, INTERP_BILINEAR}) {
        scoped_global<int> im(lineinterp, mode);
        for (const Case &c : cases) {
            scoped_global<int> lw(linewidth, c.width);
            // This call takes no width; the case's value goes in through linewidth alone.
            plot_azimuthal_profile(c.cx, c.cy, c.r, c.sampling, PLOT_STEPS);
            const std::string what = "circle r " + std::to_string(c.r) + " interp " + std::to_string(mode) +
                                     " width " + std::to_string(c.width) + " sampling " +
                                     std::to_string(c.sampling);
            profile_oracle::expect_matches(last_profile.values.data(), last_profile.count,
                                           oracle("circle", {c.cx, c.cy, c.r}), 1e-5, what);
        }
    }
}

TEST_F(ProfilesOracle, RadialProfiles)
{
    // From (150, 110) the farthest corner is about 186 pixels away, so a radius of 260 includes
    // circles that touch no pixel. From x = -40 the opposite happens: circles with a radius below
    // 40 lie wholly outside.
    struct Case {
        double cx, cy, r;
        int width, sampling;
    } cases[] = {
        {150, 110, 90, 1, 1},     {150.5, 109.5, 60, 1, 2}, {140, 100, 50, 3, 1},
        {150, 110, 30, 2, 4},     {150, 110, 260, 1, 1},  // circles far beyond the image on every side
        {10.5, 205.2, 330, 1, 1},                         // from near a corner
        {-40, 100, 120, 1, 1},                            // from outside the image
    };
    for (int mode : {INTERP_NONE, INTERP_BILINEAR}) {
        scoped_global<int> im(lineinterp, mode);
        for (const Case &c : cases) {
            scoped_global<int> lw(linewidth, c.width);
            plot_radial_profile(c.cx, c.cy, c.r, c.sampling, PLOT_STEPS);
            const std::string what = "radial r " + std::to_string(c.r) + " interp " + std::to_string(mode) +
                                     " width " + std::to_string(c.width) + " sampling " +
                                     std::to_string(c.sampling);
            profile_oracle::expect_matches(last_profile.values.data(), last_profile.count,
                                           oracle("radial", {c.cx, c.cy, c.r}), 1e-5, what);
        }
    }
}

}  // namespace

}  // namespace test_profiles_oracle
