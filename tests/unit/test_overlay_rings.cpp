// Resolution-ring geometry, the Predictions window's arrow steps, spot
// picking, the peak files and the beam-centre file the marker keeps, without a
// display.
#include <gtest/gtest.h>

#include "load_test_support.h"
#include "scoped_global.h"

#include "analysis/peaksearch.h"
#include "analysis/plot_values.h"
#include "analysis/profiles_math.h"
#include "analysis/statistics.h"
#include "app/prediction_files.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/rings.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/predictions.h"
#include "windows/predictions_window.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_overlay_rings {

using namespace loadtest;

namespace {

// A detector 100 mm away with 0.1 mm pixels (1000 pixels), 1 A, centre (1000, 1000).
void set_geometry(double swing, int axis)
{
    // The reset runs first so that the assignments below have the last word on any global it also
    // touches.
    reset_load_state();
    display = nullptr;
    crystal_distance = 100.0;
    pixel_size = 0.1;
    wavelength = 1.0;
    image_width = image_height = 2000;
    beam_x_px = beam_y_px = 1000.0;
    two_theta = swing;
    cylinder_axis = axis;
    pilatus12m = 0;
    rotate_angle = 0;
    flip_flags = 0;
}

// Bragg's law solved for the full scattering angle in degrees. It reads the global wavelength, so
// the geometry has to be set first. With a wavelength of 1, d = 1 gives 2 * asin(0.5) = 60
// degrees; a spacing under half the wavelength gives NaN.
double two_theta_of(double d) { return 2.0 * std::asin(wavelength / (2.0 * d)) * 360.0 / two_pi; }
// Inverse of two_theta_of: 60 degrees at wavelength 1 gives 1 / (2 * sin 30) = 1. An angle of zero
// has no finite spacing.
double d_of(double two_theta_deg) { return wavelength / (2.0 * std::sin(two_theta_deg / 2.0 * two_pi / 360.0)); }

// A file that cannot be opened yields an empty string, so comparing with a non-empty expected text
// also proves that the file exists.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the test body inside a scratch directory (the peak files go to the
// current directory) and puts the old one back.
struct in_scratch_dir {
    scratch_dir dir;
    std::string old;
    in_scratch_dir()
    {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        // A constructor cannot use the ASSERT macros, which return from the enclosing function, so
        // a failed change is recorded and the test body still runs.
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
    }
    // The destructor body runs before the members are destroyed, so the process has left the
    // scratch directory by the time dir goes away.
    ~in_scratch_dir()
    {
        if (chdir(old.c_str()) != 0) {
        }
    }
};

// Replaces the global list with the given spots and marks it loaded and shown, both of which
// find_reflection requires. The loop does not grow the block, so callers pass at most
// PREDICTION_GROWTH items.
void set_list(const std::vector<prediction> &items)
{
    // Both arrays are released before the struct is overwritten, since the assignment below drops
    // the only pointers used here to free them. A null pointer is fine for free.
    free(predictions.items);
    free(predictions.shape_mask);
    predictions = prediction_list{};
    predictions.capacity = PREDICTION_GROWTH;
    predictions.items = static_cast<prediction *>(calloc(PREDICTION_GROWTH, sizeof(prediction)));
    for (const prediction &p : items) predictions.items[predictions.count++] = p;
    predictions_kind = PREDICTIONS_DPS;
    predictions_loaded = 1;
    predictions_shown = 1;
}

prediction spot(float x, float y, int h = 0, int k = 0, int l = 0, float value = 0)
{
    return prediction{x, y, h, k, l, 0, value};
}

}  // namespace

TEST(RingGeometry, EllipseExtremesLieOnTheRingForBothSwingDirections)
{
    for (int axis : {CYLINDER_HORIZONTAL, CYLINDER_VERTICAL}) {
        // With the smallest spacing, 1.5, the scattering angle is about 38.9 degrees. Adding the
        // largest swing, 35, gives about 74, so the rings here are closed ellipses.
        for (double swing : {20.0, -15.0, 35.0}) {
            set_geometry(swing, axis);
            for (double d : {4.0, 2.5, 1.5}) {
                SCOPED_TRACE(testing::Message() << "axis " << axis << " swing " << swing << " d " << d);
                ASSERT_TRUE(ring_is_closed(d));
                double px, py, x1, x2, y1, y2;
                // The results are pixel offsets from the beam centre, the same frame resolution_at
                // takes: (px, py) is the ellipse's centre, the others are its ends along x and y.
                ring_ellipse(d, &px, &py, &x1, &x2, &y1, &y2);
                const double tol = 1e-6 * d;
                // A horizontal axis shifts the ellipse along x only, so py stays zero and the y
                // ends lie above and below px, not above and below the beam. The vertical case
                // swaps the roles of x and y.
                if (axis == CYLINDER_HORIZONTAL) {
                    EXPECT_NEAR(resolution_at(x1, 0), d, tol);
                    EXPECT_NEAR(resolution_at(x2, 0), d, tol);
                    EXPECT_NEAR(px, (x1 + x2) / 2, 1e-9);
                    EXPECT_NEAR(resolution_at(px, y1), d, tol);
                    EXPECT_NEAR(resolution_at(px, y2), d, tol);
                    EXPECT_EQ(py, 0.0);
                } else {
                    EXPECT_NEAR(resolution_at(0, y1), d, tol);
                    EXPECT_NEAR(resolution_at(0, y2), d, tol);
                    EXPECT_NEAR(py, (y1 + y2) / 2, 1e-9);
                    EXPECT_NEAR(resolution_at(x1, py), d, tol);
                    EXPECT_NEAR(resolution_at(x2, py), d, tol);
                    EXPECT_EQ(px, 0.0);
                }
                // The extremes are the widest points: just beyond them the ring is not reached.
                if (axis == CYLINDER_HORIZONTAL) {
                    // Spacing falls as the distance from the centre grows, so a point just inside
                    // the ring has a larger d and one just outside a smaller d.
                    EXPECT_GT(resolution_at(px, y2 * 0.99), d);
                    EXPECT_LT(resolution_at(px, y2 * 1.01), d);
                }
            }
        }
    }
    // These start uninitialised, so ring_ellipse has to write zeros to them even for a spacing
    // that has no ring.
    double px, py, x1, x2, y1, y2;
    ring_ellipse(0.0, &px, &py, &x1, &x2, &y1, &y2);
    EXPECT_EQ(px + py + x1 + x2 + y1 + y2, 0.0);
}

TEST(RingGeometry, ClosedBelowEightyEightDegreesOfTwoThetaPlusSwing)
{
    set_geometry(30.0, CYLINDER_HORIZONTAL);
    EXPECT_EQ(ring_is_closed(d_of(60.0)), 0);  // 60 + 30 = 90
    EXPECT_EQ(ring_is_closed(d_of(50.0)), 1);
    // This pair brackets the limit: 57.9 + 30 = 87.9 is still closed, 58.1 + 30 = 88.1 is not.
    EXPECT_EQ(ring_is_closed(d_of(57.9)), 1);
    EXPECT_EQ(ring_is_closed(d_of(58.1)), 0);
    // The swing counts by magnitude. A signed sum would be 60 - 30 = 30 and would wrongly pass as
    // closed.
    two_theta = -30.0;
    EXPECT_EQ(ring_is_closed(d_of(60.0)), 0);
    // A negative spacing needs its own rejection: the formula would give -60 degrees, and the sum
    // with the swing would stay below the limit.
    EXPECT_EQ(ring_is_closed(-1.0), 0);
    EXPECT_NEAR(two_theta_of(d_of(42.0)), 42.0, 1e-9);
}

TEST(RingGeometry, RingPointsReachTheResolutionAlongEveryRay)
{
    set_geometry(0.0, CYLINDER_HORIZONTAL);
    const double d = 2.0;
    // Without a swing the ring is a circle about the beam, so one radius serves as the expected
    // distance for each angle.
    const double r = resolution_to_radius(d);
    for (double angle : {0.0, 30.0, 45.0, 90.0, 135.0, 180.0, 200.0, 270.0, 315.0, -60.0}) {
        double x, y;
        ring_point(angle, d, beam_x_px, beam_y_px, &x, &y);
        EXPECT_NEAR(vec_length(x - beam_x_px, y - beam_y_px), r, 0.02) << angle;
        // The ray runs up the screen for 90 degrees.
        const double a = angle * two_pi / 360.0;
        EXPECT_NEAR(x - beam_x_px, r * std::cos(a), 0.05) << angle;
        EXPECT_NEAR(y - beam_y_px, -r * std::sin(a), 0.05) << angle;
        double wx, wy;
        // The walking variant takes no origin and measures from the beam centre. It is held only
        // to 1.5 pixels, against 0.02 for ring_point.
        ring_point_walk(angle, d, &wx, &wy);
        EXPECT_NEAR(vec_length(wx - beam_x_px, wy - beam_y_px), r, 1.5) << angle;
    }
    set_geometry(20.0, CYLINDER_HORIZONTAL);
    // Steps of 17 degrees meet an image axis only at 0, so the other rays test oblique directions.
    for (double angle = 0; angle < 360; angle += 17) {
        double x, y;
        ring_point(angle, d, beam_x_px, beam_y_px, &x, &y);
        // A swung ring has no single radius about the beam, so the check is on the resolution at
        // the point found.
        EXPECT_NEAR(resolution_at(x - beam_x_px, y - beam_y_px), d, 2e-4) << angle;
    }
    // From another origin (the ellipse's centre) too.
    double px, py, x1, x2, y1, y2;
    ring_ellipse(d, &px, &py, &x1, &x2, &y1, &y2);
    for (double angle : {10.0, 100.0, 250.0}) {
        double x, y;
        // ring_point takes its origin in absolute image pixels, so the ellipse's offset is added
        // to the beam position. The result is turned back into an offset for resolution_at.
        ring_point(angle, d, beam_x_px + px, beam_y_px + py, &x, &y);
        EXPECT_NEAR(resolution_at(x - beam_x_px, y - beam_y_px), d, 2e-4) << angle;
    }
}

TEST(RingGeometry, ArcAnglesAreSkewedByTheEllipse)
{
    // Equal half-axes make a circle, where the angle must come back unchanged.
    for (double a : {0.0, 30.0, 89.0, 135.0, 200.0, 300.0, 359.0})
        EXPECT_NEAR(ellipse_arc_angle(a, 50, 50), a, 1e-9) << a;
    // The tangent is scaled by the ratio of the axes: tan 45 * 100 / 50 = 2, which is about 63.4
    // degrees. The next cases check that the quadrant survives, giving about 116.6 for 135 and
    // 296.6 for 315, and that -45 is brought into the 0 to 360 range.
    EXPECT_NEAR(ellipse_arc_angle(45, 100, 50), std::atan(2.0) * 360 / two_pi, 1e-9);
    EXPECT_NEAR(ellipse_arc_angle(135, 100, 50), 180 - std::atan(2.0) * 360 / two_pi, 1e-9);
    EXPECT_NEAR(ellipse_arc_angle(315, 100, 50), 360 - std::atan(2.0) * 360 / two_pi, 1e-9);
    EXPECT_NEAR(ellipse_arc_angle(-45, 100, 50), 360 - std::atan(2.0) * 360 / two_pi, 1e-9);
}

TEST(RingGeometry, PolylinesLoseOnlyPointsInsideStraightRuns)
{
    struct row {
        std::vector<XPoint> in, out;
    };
    // A point goes only if the direction is the same on both sides of it. The first row keeps its
    // corners at (2, 2) and (2, 4); in the last row the slope changes from 2 to 1, so the middle
    // point stays.
    const row rows[] = {
        {{{0, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {5, 4}}, {{0, 0}, {2, 2}, {2, 4}, {5, 4}}},
        {{{0, 0}, {3, 1}}, {{0, 0}, {3, 1}}},
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 0}, {3, 0}}},
        {{{0, 0}, {1, 2}, {2, 3}}, {{0, 0}, {1, 2}, {2, 3}}},
    };
    for (const row &r : rows) {
        // The simplification works in place and shortens the count, so it gets a copy and the
        // table stays const.
        std::vector<XPoint> p = r.in;
        int n = int(p.size());
        simplify_polyline(p.data(), &n);
        // This has to be fatal, because the loop below indexes the expected points by n.
        ASSERT_EQ(n, int(r.out.size()));
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(p[size_t(i)].x, r.out[size_t(i)].x);
            EXPECT_EQ(p[size_t(i)].y, r.out[size_t(i)].y);
        }
    }
}

TEST(RingGeometry, DashesStayWithinOneByte)
{
    EXPECT_EQ(ring_dash_length(2, 0.25), 5);  // 5 at least
    // The length is ten times the product of the arguments, 10 * 2 * 1.0 = 20, before it is
    // limited to the range 5 to 255.
    EXPECT_EQ(ring_dash_length(2, 1.0), 20);
    EXPECT_EQ(ring_dash_length(6, 4.25), 255);
    EXPECT_EQ(ring_dash_length(6, 4.3), 255);  // 258 would wrap to 2
    EXPECT_EQ(ring_dash_length(6, 40.0), 255);
    // NaN fails every ordered comparison and converting it to an integer is undefined, so it must
    // end at the minimum before any conversion.
    EXPECT_EQ(ring_dash_length(3, std::nan("")), 5);
}

TEST(PredictionsWindow, ArrowStepsFollowTheStoredValue)
{
    // Max. # of Spots with the field equal to the stored value.
    struct spots_row {
        int n, p, direction, want;
    };
    // Direction 0 raises, 1 lowers, and another value leaves the number alone. The first argument
    // sets the step and the second is the starting point: a field of 20 with 300 stored gives 310,
    // while 300 with 300 gives 330. The result does not drop below 1.
    const spots_row spots[] = {
        {10, 10, 0, 11},    {11, 11, 0, 20},   {20, 20, 0, 30}, {30, 30, 0, 40}, {300, 300, 0, 330},
        {300, 300, 1, 280}, {25, 25, 1, 15},   {15, 15, 1, 10}, {10, 10, 1, 9},  {11, 11, 1, 10},
        {1, 1, 1, 1},       {20, 300, 0, 310}, {7, 7, 5, 7},
    };
    for (const spots_row &r : spots)
        EXPECT_EQ(max_spots_step(r.n, r.p, r.direction), r.want) << r.n << " " << r.p << " " << r.direction;
    EXPECT_GT(max_spots_step(INT32_MAX, INT32_MAX, 0), 0);  // no wrap to negative

    struct isigma_row {
        double v;
        int p, direction;
        double want;
    };
    // Here the first argument is the starting point: 4.5 with 4 stored steps down to 3.5, not 3.
    // Results are held between 1 and 1000, so 1.5 stops at 1 and 999 stops at 1000.
    const isigma_row isigma[] = {
        {5, 5, 0, 6},          {6, 6, 0, 7},   {7, 7, 0, 8},     {8, 8, 0, 10}, {10, 10, 0, 12},
        {5, 5, 1, 4},          {2, 2, 1, 1},   {1, 1, 1, 1},     {6, 6, 1, 5},  {999, 999, 0, 1000},
        {1000, 1000, 0, 1000}, {1.5, 1, 1, 1}, {4.5, 4, 1, 3.5}, {3, 3, 9, 3},
    };
    for (const isigma_row &r : isigma)
        EXPECT_DOUBLE_EQ(min_isigma_step(r.v, r.p, r.direction), r.want) << r.v << " " << r.direction;

    EXPECT_EQ(min_spacing_step(6, 0), 7);
    EXPECT_EQ(min_spacing_step(6, 1), 5);
    EXPECT_EQ(min_spacing_step(0, 1), 0);
    // The floor of zero applies even when the direction is not a known one.
    EXPECT_EQ(min_spacing_step(-4, 3), 0);
}

TEST(SpotPicking, IdentifiesTheNearestSpotWithinTenPixels)
{
    in_scratch_dir here;
    reset_load_state();
    scoped_global<int> action(spot_action, SPOT_INFO);
    // The spot in the middle is stored last, so position and list order differ and the checks
    // prove that the list index is returned.
    set_list({spot(100, 100, 1, 2, 3), spot(120, 100, 4, 5, 6), spot(110, 100, 7, 8, 9)});
    EXPECT_EQ(find_reflection(90, 100), 0);   // exactly 10 pixels away
    EXPECT_EQ(find_reflection(89, 100), -1);  // 11
    EXPECT_EQ(find_reflection(105, 100), 0);  // 5 from both 0 and 2: the earlier
    EXPECT_EQ(find_reflection(112, 100), 2);
    // Identifying writes no peak file.
    EXPECT_NE(access("peaks.file", F_OK), 0);

    predictions_shown = 0;
    // The click is exactly on spot 0, so only the cleared flag, or further down the unknown
    // action, can account for -1.
    EXPECT_EQ(find_reflection(100, 100), -1);
    predictions_shown = 1;
    predictions_loaded = 0;
    EXPECT_EQ(find_reflection(100, 100), -1);
    predictions_loaded = 1;
    spot_action = 7;
    EXPECT_EQ(find_reflection(100, 100), -1);
}

TEST(SpotPicking, RemovingRewritesThePeakFileWithoutTheRemovedSpots)
{
    in_scratch_dir here;
    reset_load_state();
    scoped_global<int> action(spot_action, SPOT_REMOVE);
    set_list({spot(10.5f, 20.25f), spot(30, 40), spot(50, 60), spot(70, 80), spot(90, 100)});
    EXPECT_EQ(find_reflection(30, 40), 1);
    EXPECT_EQ(find_reflection(71, 79), 3);
    // Removal overwrites the coordinates with a marker and does not shift the array, so the
    // indices of later spots stay valid.
    EXPECT_EQ(predictions.items[1].x, SPOT_REMOVED);
    EXPECT_EQ(predictions.count, 5);  // removed spots keep their place
    // The peak file puts y before x: the spot at (10.5, 20.25) is written as 20.25 10.50. The two
    // marked spots are left out.
    EXPECT_EQ(file_text("peaks.file"), "DPS-PF A1.0\n20.25 10.50\n60.00 50.00\n100.00 90.00\n");
    // The same place again: nothing left within 10 pixels.
    EXPECT_EQ(find_reflection(30, 40), -1);
    // With -peaks_vsk the list goes to peaks.vsk too: x, y and value.
    scoped_global<int> vsk(peaks_vsk, 1);
    predictions.items[0].value = 7.5f;
    EXPECT_EQ(find_reflection(50, 61), 2);
    EXPECT_EQ(file_text("peaks.vsk"), "10.50 20.25 7.50\n90.00 100.00 0.00\n");
}

TEST(SpotPicking, AddingPutsASpotAtTheCentroidOnce)
{
    in_scratch_dir here;
    reset_load_state();
    constexpr int W = 64, H = 64;
    std::vector<int32_t> data(W * H, 10);
    // A spot whose centroid lies between pixels.
    data[30 * W + 20] = 1000;
    data[30 * W + 21] = 600;
    data[31 * W + 20] = 500;
    // Declared after the vector, so it is destroyed first and the global is given up before the
    // pixels are freed.
    scoped_global<int32_t *> d(marimage.data, data.data());
    image_width = W;
    image_height = H;
    scoped_global<int> action(spot_action, SPOT_ADD);
    set_list({spot(5, 5)});
    // Expected: the centroid about the brightest pixel near the click.
    int mx = 21, my = 31;
    // The click is one pixel off diagonally; the search moves from there to the brightest pixel at
    // (20, 30), and the centroid box is placed around that pixel.
    find_max_pixel(data.data(), W, H, 21, 31, &mx, &my);
    double cx, cy;
    box_centroid(data.data(), W, H, mx, my, &cx, &cy, 7, 7);
    const int index = find_reflection(21, 31);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(predictions.count, 2);
    EXPECT_FLOAT_EQ(predictions.items[1].x, float(cx));
    EXPECT_FLOAT_EQ(predictions.items[1].y, float(cy));
    EXPECT_NE(predictions.items[1].x, 21.0f);
    EXPECT_EQ(predictions.items[1].h, 0);
    EXPECT_EQ(find_reflection(21, 31), -1);  // within 2 pixels of the new spot
    EXPECT_EQ(predictions.count, 2);
    char expected[128];
    // The values pass through float first because the list stores floats; printing the doubles
    // directly could round the second decimal differently.
    snprintf(expected, sizeof expected, "DPS-PF A1.0\n5.00 5.00\n%1.2f %1.2f\n", double(float(cy)),
             double(float(cx)));
    EXPECT_EQ(file_text("peaks.file"), expected);

    // A full list grows by a block.
    std::vector<prediction> many;
    // These spots lie at x 0 to 7 and y 60, far from the click, so none of them makes the new spot
    // count as a duplicate.
    for (int i = 0; i < PREDICTION_GROWTH; i++) many.push_back(spot(float(i % 8), 60.0f));
    set_list(many);
    ASSERT_EQ(predictions.count, predictions.capacity);
    // The index equals the old capacity, which is the first slot that exists only after the list
    // has grown.
    EXPECT_EQ(find_reflection(21, 31), PREDICTION_GROWTH);
    EXPECT_EQ(predictions.capacity, 2 * PREDICTION_GROWTH);
}

TEST(PeakFiles, WrittenThroughTheUsersLinkWhichStays)
{
    in_scratch_dir here;
    reset_load_state();
    ASSERT_EQ(mkdir("results", 0755), 0);
    {
        // The unnamed stream closes at the end of the statement, so the old text is on disk before
        // the writers run.
        std::ofstream("results/peaks.file") << "previous list";
    }
    ASSERT_EQ(symlink("results/peaks.file", "peaks.file"), 0);
    set_list({spot(1, 2), spot(3, 4)});
    write_peaks_file();
    EXPECT_EQ(file_text("results/peaks.file"), "DPS-PF A1.0\n2.00 1.00\n4.00 3.00\n");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
    // file that replaced it.
    ASSERT_EQ(lstat("peaks.file", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The peak search's own writer too; "peaks.vsk" through a link as well.
    ASSERT_EQ(symlink("results/peaks.vsk", "peaks.vsk"), 0);
    scoped_global<int> vsk(peaks_vsk, 1);
    // The first member is y and the second x: peaks.file keeps that order, while peaks.vsk turns
    // it round to x, y and value.
    const peak found[] = {{10, 20, 9, 0, 0}};
    EXPECT_EQ(write_peak_files(found, 1), 1);
    EXPECT_EQ(file_text("results/peaks.file"), "DPS-PF A1.0\n10.00 20.00\n");
    EXPECT_EQ(file_text("results/peaks.vsk"), "20.00 10.00 9.00\n");
    ASSERT_EQ(lstat("peaks.vsk", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(PeakSearch, AFailedSearchLoadsNoStalePeakFile)
{
    in_scratch_dir here;
    reset_load_state();
    // An old peak file that a failed search must not bring back.
    {
        std::ofstream("stale") << "DPS-PF A1.0\n1.00 1.00\n2.00 2.00\n3.00 3.00\n4.00 4.00\n";
    }
    ASSERT_EQ(symlink("stale", "peaks.file"), 0);
    constexpr int W = 128, H = 128;
    std::vector<int32_t> data(W * H, 20);
    data[64 * W + 64] = 5000;
    scoped_global<int32_t *> d(marimage.data, data.data());
    image_width = W;
    image_height = H;
    set_list({spot(5, 5), spot(6, 7)});
    predictions_shown = 0;
    // The peak file cannot be written: a file-size limit of one byte (a full
    // disk), the write failing rather than ending the process.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. Lowering the hard limit as well would stop an unprivileged
    // process from raising it again afterwards.
    const struct rlimit tiny = {1, before.rlim_max};
    void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const int searched = run_peak_search();
    // The limit is lifted before the checks, as a failure report redirected to a file would run
    // into it too, and before the signal's former handling returns.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, xfsz);
    EXPECT_EQ(searched, 0);
    // Loading the old file would have given four spots, so a count of two shows that the list in
    // memory was kept.
    EXPECT_EQ(predictions.count, 2);
    EXPECT_EQ(predictions.items[1].x, 6.0f);
    EXPECT_EQ(predictions_shown, 0);
    // The whole 11-character header is still there, so the failed write did not cut the linked
    // file down.
    EXPECT_EQ(file_text("stale").substr(0, 11), "DPS-PF A1.0");

    // Without an image there is nothing to search.
    marimage.data = nullptr;
    EXPECT_EQ(run_peak_search(), 0);
    EXPECT_EQ(predictions.count, 2);
}

TEST(SpotFiles, BrokenLinesAndFarSpotsLeaveTheValidSpots)
{
    in_scratch_dir here;
    reset_load_state();
    image_width = 1000;
    image_height = 800;
    {
        std::ofstream("spots.vsk")
            << "10 20 3\nnot a spot\nnan 5\n\n1e30 1e30\n  \n15 inf\n200 300 7 8 9\n-5000 5\n";
    }
    // Four lines have two finite leading numbers: 10 20, 1e30 1e30, 200 300 and -5000 5. Blank
    // lines, text, nan and inf are skipped. With three columns the third is the value; with five
    // the last three are h, k and l.
    EXPECT_EQ(load_pred_list("spots.vsk", &predictions, PRED_LIST_VSK), 4);
    EXPECT_EQ(predictions.count, 4);
    EXPECT_EQ(predictions.items[0].value, 3.0f);
    EXPECT_EQ(predictions.items[2].h, 7);
    // The spots at 1e30 and at -5000 lie outside the 1000 by 800 image. They are loaded all the
    // same and only counted here.
    EXPECT_EQ(spots_off_image(), 2);
    predictions.items[3].x = predictions.items[3].y = SPOT_REMOVED;
    EXPECT_EQ(spots_off_image(), 1);  // removed spots are not counted

    // A genfile that announces 2^31 - 1 spots and holds two: both kept.
    std::vector<unsigned char> gen(720 + 180 + 2 * 36, 0);
    const float scale = 1.0f;
    memcpy(&gen[232], &scale, 4);
    const int32_t frame = 1, nspot = INT32_MAX;
    memcpy(&gen[720], &frame, 4);
    memcpy(&gen[724], &nspot, 4);
    for (int i = 0; i < 2; i++) {
        unsigned char *s = &gen[900 + 36 * size_t(i)];
        const int16_t h = int16_t(i + 1), x = int16_t(10 * (i + 1)), y = int16_t(5);
        memcpy(s, &h, 2);
        memcpy(s + 8, &x, 2);
        memcpy(s + 10, &y, 2);
    }
    write_bytes(here.dir.file("p.gen"), gen.data(), gen.size());
    copy_bounded(image_file_name, sizeof image_file_name, "x_0001.img");
    // The count has to come from the records present, not from the announced number, which could
    // not be allocated or read in full.
    EXPECT_EQ(load_pred_list("p.gen", &predictions, PRED_LIST_GENFILE), 2);
}

TEST(BeamCenterMarker, WritesTheFileWhenTheCentreChangesOnly)
{
    scratch_dir dir;
    reset_load_state();
    display = nullptr;
    beam_center_file_enabled = 1;
    // Clearing the remembered centre and path makes the first draw count as a change.
    last_written_beam_x = last_written_beam_y = 0;
    last_written_beam_path[0] = '\0';
    const std::string image = dir.file("x_0001.img");
    copy_bounded(image_file_name, sizeof image_file_name, image.c_str());
    image_width = 2463;
    image_height = 2527;
    beam_x_px = 1231.5;
    beam_y_px = 1264.4;
    current_image.settled = 1;  // the image's load has finished
    const std::string path = dir.file(".vesk_beam_center");
    draw_beam_center(1);
    // The line holds x, y, width and height, with the centre rounded to whole pixels: 1231.5
    // becomes 1232 and 1264.4 becomes 1264.
    EXPECT_EQ(file_text(path), "1232 1264 2463 2527");
    // Redrawn at the same centre: not written again.
    ASSERT_EQ(unlink(path.c_str()), 0);
    draw_beam_center(1);
    draw_beam_center(0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A new centre is written.
    beam_x_px = 1000.0;
    // The argument does not decide about the file: the first write came with 1, this one comes
    // with 0.
    draw_beam_center(0);
    EXPECT_EQ(file_text(path), "1000 1264 2463 2527");
    // Switched off: nothing.
    ASSERT_EQ(unlink(path.c_str()), 0);
    beam_center_file_enabled = 0;
    // The centre is moved again so that only the switch, not an unchanged position, can prevent
    // the write.
    beam_x_px = 900.0;
    draw_beam_center(1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace test_overlay_rings
