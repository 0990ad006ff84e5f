// The Magnify window's arithmetic without a display: the region's cells, the
// typed pixel position, the key table, the arcball, the base level and height
// of the 3-D views and the wire mesh's projection.
#include <gtest/gtest.h>

#include "app/key_bindings.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/view3d.h"
#include "imagedisplay/visuals.h"
#include "scoped_global.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace test_magnify_math {

namespace {

TEST(MagnifyCells, OddCountWithTheCentreCellInTheMiddle)
{
    struct cells_case {
        int side, magnification, cells, offset;
    } cases[] = {
        {100, 8, 13, 2},   // 100 / 8 rounded up is 13, already odd
        {320, 8, 41, 4},   // 40, made odd
        {320, 3, 107, 0},  // 107 * 3 / 2 - 160 = 0
        {320, 2, 161, 1}, {320, 32, 11, 16}, {321, 1, 321, 0}, {5, 16, 1, 6},
    };
    for (const cells_case &c : cases) {
        EXPECT_EQ(magnify_cells(c.side, c.magnification), c.cells) << c.side << " at " << c.magnification;
        const int offset = magnify_cell_offset(c.side, c.magnification);
        EXPECT_EQ(offset, c.offset) << c.side << " at " << c.magnification;
        // The centre cell covers the middle of the window.
        const int first = (c.cells / 2) * c.magnification - offset;
        EXPECT_LE(first, c.side / 2);
        EXPECT_GT(first + c.magnification, c.side / 2);
    }
}

TEST(TypedKeys, DigitsThenReturnGiveAPixel)
{
    struct typed_case {
        const char *keys;
        int done, x, y;
    } cases[] = {
        {"100,200\r", 1, 100, 200},
        {"100 200\r", 1, 100, 200},
        {"  7\t9\r", 1, 7, 9},
        {"100\r", 0, -1, -1},         // one number: nothing, the buffer emptied
        {"1h0a0 2x0\r", 1, 100, 20},  // other characters neither add nor empty
        {"300 20\r", 0, -1, -1},      // outside the 300-pixel-wide image
        {"-5 20\r", 1, 5, 20},        // a minus is not collected
        {"12 34\x15"
         "5 6\r",
         1, 5, 6},  // Ctrl-U starts over
    };
    for (const typed_case &c : cases) {
        char buffer[256] = "";
        int x = -1, y = -1, done = 0;
        for (const char *k = c.keys; *k; k++)
            done += collect_typed_key(*k, buffer, sizeof buffer, 300, 250, &x, &y);
        EXPECT_EQ(done, c.done) << c.keys;
        if (c.done) {
            EXPECT_EQ(x, c.x) << c.keys;
            EXPECT_EQ(y, c.y) << c.keys;
        }
        EXPECT_STREQ(buffer, "") << c.keys;  // Return always empties it
    }
}

TEST(TypedKeys, TheBufferNeverOverflows)
{
    char buffer[8] = "";
    for (int i = 0; i < 100; i++) collect_typed_key('1', buffer, sizeof buffer, 10000, 10000, nullptr, nullptr);
    EXPECT_STREQ(buffer, "1111111");
    int x = 0, y = 0;
    EXPECT_EQ(collect_typed_key('\r', buffer, sizeof buffer, 10000, 10000, &x, &y), 0);  // one number only
    EXPECT_STREQ(buffer, "");
}

TEST(KeyTable, EveryCommandKeyHasItsRow)
{
    struct key_case {
        KeySym key;
        bool needs_image, runs;
    } cases[] = {
        {XK_question, false, true}, {XK_f, false, true},  {XK_h, true, true},     {XK_m, true, true},
        {XK_p, false, true},        {XK_P, false, true},  {XK_r, true, true},     {XK_l, true, true},
        {XK_s, true, true},         {XK_w, true, true},   {XK_z, false, false},   {XK_Left, false, true},
        {XK_Right, false, true},    {XK_Up, false, true}, {XK_Down, false, true},
    };
    for (const key_case &c : cases) {
        const key_binding *row = find_key_binding(image_key_bindings, IMAGE_KEY_BINDING_COUNT, c.key);
        ASSERT_NE(row, nullptr) << XKeysymToString(c.key);
        EXPECT_EQ(row->needs_image, c.needs_image) << XKeysymToString(c.key);
        EXPECT_EQ(row->run != nullptr, c.runs) << XKeysymToString(c.key);
    }
    EXPECT_EQ(find_key_binding(image_key_bindings, IMAGE_KEY_BINDING_COUNT, XK_a), nullptr);
    EXPECT_EQ(find_key_binding(image_key_bindings, IMAGE_KEY_BINDING_COUNT, XK_1), nullptr);
}

TEST(FontStandIns, TheFiveLucidaTypewriterFaces)
{
    EXPECT_STREQ(font_replacement("-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1"),
                 "-urw-urw bookman l-medium-r-*-*-*-80-75-75-*-*-iso8859-1");
    EXPECT_STREQ(font_replacement("-*-lucidatypewriter-bold-r-*-*-*-180-75-75-m-*-iso8859-1"),
                 "-urw-urw bookman l-bold-r-*-*-*-180-75-75-*-*-iso8859-1");
    EXPECT_STREQ(font_replacement("-*-lucidatypewriter-bold-r-*-*-*-140-75-75-*-*-iso8859-1"),
                 "-urw-urw bookman l-bold-r-*-*-*-140-75-75-*-*-iso8859-1");
    EXPECT_EQ(font_replacement("fixed"), nullptr);
    EXPECT_EQ(font_replacement(nullptr), nullptr);
}

// ---- Arcball ----------------------------------------------------------------------

void expect_rotation(const double m[16])
{
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            double dot = 0;
            for (int k = 0; k < 3; k++) dot += m[4 * a + k] * m[4 * b + k];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12) << a << "," << b;
        }
    const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                       m[2] * (m[4] * m[9] - m[5] * m[8]);
    EXPECT_NEAR(det, 1.0, 1e-12);
    EXPECT_EQ(m[3], 0.0);
    EXPECT_EQ(m[15], 1.0);
}

TEST(Arcball, PointsOnTheSphere)
{
    const double centre[4] = {0, 0, 0, 1};
    double out[4];
    const double middle[4] = {0, 0, 0, 0};
    mouse_on_sphere(middle, centre, 0.75, out);
    EXPECT_DOUBLE_EQ(out[0], 0);
    EXPECT_DOUBLE_EQ(out[1], 0);
    EXPECT_DOUBLE_EQ(out[2], std::sqrt(0.5));
    const double rim[4] = {0.6, 0.8, 0, 0};  // distance 1 in ball units
    mouse_on_sphere(rim, centre, 1.0, out);
    EXPECT_DOUBLE_EQ(out[0], 0.6);
    EXPECT_DOUBLE_EQ(out[1], 0.8);
    EXPECT_DOUBLE_EQ(out[2], 0.0);
    const double inside[4] = {0.3, 0.4, 0, 0};  // d = 0.25
    mouse_on_sphere(inside, centre, 1.0, out);
    EXPECT_DOUBLE_EQ(out[2], 0.5);
}

TEST(Arcball, QuaternionsAndMatrices)
{
    scoped_global<int> gl(use_gl, 1);
    const double i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0};
    double k[4];
    quat_multiply(i, j, k);
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(k[1], 0);
    EXPECT_EQ(k[2], 1);
    EXPECT_EQ(k[3], 0);
    double c[4];
    quat_conjugate(i, c);
    EXPECT_EQ(c[0], -1);

    // A quarter turn about z: x goes to y.
    const double s = std::sqrt(0.5);
    const double quarter[4] = {0, 0, s, s};
    double m[16];
    quat_to_matrix(quarter, m);
    expect_rotation(m);
    EXPECT_NEAR(m[0], 0, 1e-12);
    EXPECT_NEAR(m[1], -1, 1e-12);
    EXPECT_NEAR(m[4], 1, 1e-12);
    const double any[4] = {-0.4, -0.13, -0.22, 0.88};
    quat_to_matrix(any, m);
    expect_rotation(m);
    // Without OpenGL the y axis points down: y is negated first.
    double flipped[16];
    {
        scoped_global<int> nogl(use_gl, 0);
        quat_to_matrix(any, flipped);
    }
    const double mirrored[4] = {-0.4, 0.13, -0.22, 0.88};
    quat_to_matrix(mirrored, m);
    for (int n = 0; n < 16; n++) EXPECT_DOUBLE_EQ(flipped[n], m[n]);
    const double zero[4] = {0, 0, 0, 0};
    quat_to_matrix(zero, m);  // no division by zero: the identity
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[5], 1);
    EXPECT_EQ(m[10], 1);
}

TEST(Arcball, ResetThenDragTurnsAboutTheAxisAcrossTheDrag)
{
    scoped_global<int> gl(use_gl, 1);
    double saved_quaternion[4];
    memcpy(saved_quaternion, view_quaternion, sizeof saved_quaternion);
    reset_3d_orientation();
    for (int n = 0; n < 9; n++) EXPECT_EQ(view_matrix[n], n % 4 == 0 ? 1.0 : 0.0);

    // A drag to the right from the middle turns about the y axis.
    arcball_set_point(&view_rotation, 0.0, 0.0);
    arcball_begin_drag(&view_rotation);
    arcball_set_point(&view_rotation, 0.3, 0.0);
    arcball_update(&view_rotation);
    double m[16];
    arcball_get_matrix(&view_rotation, m);
    expect_rotation(m);
    const double from[3] = {0, 0, std::sqrt(0.5)};
    const double to[3] = {0.4, 0, std::sqrt(0.5 - 0.16)};
    const double cosine = (from[0] * to[0] + from[2] * to[2]) / 0.5;  // both of length sqrt(0.5)
    // The quaternion (axis sin, cos) of half the angle between the points
    // turns by twice that angle: cos 2a = 2 cos^2 a - 1.
    EXPECT_NEAR(m[0], 2 * cosine * cosine - 1, 1e-12);
    EXPECT_NEAR(m[5], 1.0, 1e-12);  // y stays
    arcball_end_drag(&view_rotation);

    // A second drag that does not move keeps the rotation.
    arcball_begin_drag(&view_rotation);
    arcball_update(&view_rotation);
    double again[16];
    arcball_get_matrix(&view_rotation, again);
    for (int n = 0; n < 16; n++) EXPECT_NEAR(again[n], m[n], 1e-12);
    arcball_end_drag(&view_rotation);

    // "r" comes back to the identity.
    reset_3d_orientation();
    arcball_get_matrix(&view_rotation, m);
    for (int n = 0; n < 16; n++) EXPECT_EQ(m[n], n % 5 == 0 ? 1.0 : 0.0);
    memcpy(view_quaternion, saved_quaternion, sizeof saved_quaternion);
}

TEST(Arcball, WithoutOpenGLTheStoredOrientationStays)
{
    scoped_global<int> gl(use_gl, 0);
    const double stored[4] = {-0.4, -0.13, -0.22, 0.88};
    memcpy(view_quaternion, stored, sizeof stored);
    reset_3d_orientation();
    double c[4], m[16];
    quat_conjugate(stored, c);
    quat_to_matrix(c, m);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(view_matrix[3 * r + k], m[4 * r + k]);
    EXPECT_EQ(std::memcmp(view_quaternion, stored, sizeof stored), 0);
}

TEST(Arcball, BallPointsOfTheArc)
{
    double from[4], to[4];
    const double identity[4] = {0, 0, 0, 1};
    quat_to_ball_points(identity, from, to);
    EXPECT_EQ(from[0], 0);
    EXPECT_EQ(from[1], 1);
    EXPECT_EQ(to[1], 1);
    const double negative[4] = {0.6, 0, 0, -0.8};
    quat_to_ball_points(negative, from, to);
    EXPECT_DOUBLE_EQ(from[1], -1.0);  // (0, 1, 0) negated for a negative w
}

// ---- Base level and height --------------------------------------------------------

TEST(ViewBase, MostPopulatedBinOrTheFallback)
{
    scoped_global<double> offset(hist_offset, 0.0), factor(hist_factor, 1.0);
    std::vector<int32_t> hist(HIST_BINS, 0);
    hist[0] = 50;  // the zero bin: never the base
    hist[120] = 7;
    hist[300] = 9;
    hist[400] = 9;  // a later maximum of the same count does not win
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 65536, 0, 4, -5), 300);
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 350, 0, 4, -5), 300);
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 250, 0, 4, -5), 120);  // the overload bin ends the search
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 0, 0, 4, -5), -5);     // no bin searched
    hist[300] = hist[400] = 3;
    hist[120] = 3;
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 65536, 0, 4, -5), -5);  // 3 pixels are too few
    // A shifted mapping: bin b holds the value b / factor - offset.
    scoped_global<double> offset2(hist_offset, 1000.0), factor2(hist_factor, 0.5);
    hist.assign(HIST_BINS, 0);
    hist[600] = 10;
    EXPECT_EQ(histogram_base_level(hist.data(), 0, 65536, 500, 4, 0), 200);
}

TEST(ViewBase, SearchEndsAtTheOverloadBin)
{
    scoped_global<double> offset(hist_offset, 0.0), factor(hist_factor, 1.0);
    scoped_global<int> overload(overload_value, 65000);
    EXPECT_EQ(base_search_end(), 65000);
    overload_value = 0;
    EXPECT_EQ(base_search_end(), 65536);
    overload_value = 1000000;
    EXPECT_EQ(base_search_end(), 65536);
    overload_value = 10;
    hist_offset = -20;  // the overload value's bin lies below 0: nothing is searched
    EXPECT_EQ(base_search_end(), 0);
}

TEST(MeshHeight, FactorOfTheHeightScaleAndZoom)
{
    const int H = 400;
    EXPECT_EQ(mesh_height_factor(-H, 0, H, 1000), 0.0);  // e = -1.15: flat
    EXPECT_DOUBLE_EQ(mesh_height_factor(0, 0, H, 1000), std::pow(0.85, 8));
    EXPECT_DOUBLE_EQ(mesh_height_factor(0, H, H, 1000), 2 * std::pow(0.85, 8));  // zoom doubles it
    EXPECT_DOUBLE_EQ(mesh_height_factor(0.65 * H, 0, H, 1000), 1.5);             // e = 0.5
    EXPECT_DOUBLE_EQ(mesh_height_factor(2.15 * H, 0, H, 1000), 5.0);             // e = 2: e^2 + 1
    // Wide-range images start flatter: e = -(1 - (40 H / m)^(1/8)).
    const double m = 1e7;
    EXPECT_DOUBLE_EQ(mesh_height_factor(0, 0, H, m), std::pow(1 - (1 - std::pow(40.0 * H / m, 0.125)), 8));
}

// ---- Wire-mesh projection -----------------------------------------------------------

struct mesh_globals {
    scoped_global<double> offset{hist_offset, 0.0}, factor{hist_factor, 1.0};
    scoped_global<int> overload{overload_value, 65000}, mag{magnification, 8};
    scoped_global<int> shift_x{view_shift_x, 0}, shift_y{view_shift_y, 0};
    scoped_global<double> zoom{view_zoom, 0.0}, height{view_height_scale, 0.0};
    scoped_global<int> max{data_max, 1000}, min{data_min, 0};
    double saved_matrix[9];
    mesh_globals()
    {
        memcpy(saved_matrix, view_matrix, sizeof saved_matrix);
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(view_matrix, identity, sizeof identity);
    }
    ~mesh_globals() { memcpy(view_matrix, saved_matrix, sizeof saved_matrix); }
};

TEST(WireMesh, FlatRegionLiesOnTheGridAndTallPointsAreDamped)
{
    mesh_globals g;
    const int nx = 5, ny = 3, W = 320, H = 400;
    std::vector<int32_t> values(nx * ny, 500);
    ASSERT_EQ(project_mesh(values.data(), nx, ny, W, H), 1);
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            int x = 0, y = 0;
            mesh_point(nx, i, j, &x, &y);
            EXPECT_EQ(x, 8 * (i - 2) + W / 2) << i << "," << j;
            EXPECT_EQ(y, 8 * (j - 1) + H / 2) << i << "," << j;
        }

    // One tall pixel seen from the side: its height runs along x and is
    // damped by 0.7 until the point lies within 32000; y is untouched.
    const double side[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    memcpy(view_matrix, side, sizeof side);
    view_height_scale = 2.15 * H;  // factor 5
    data_max = 60000;
    values[7] = 60000;
    ASSERT_EQ(project_mesh(values.data(), nx, ny, W, H), 1);
    int x = 0, y = 0;
    mesh_point(nx, 2, 1, &x, &y);
    double z = (60000.0 - 500) * 5;
    while (z + W / 2 > 32000) z *= 0.7;
    EXPECT_EQ(x, int(z + W / 2));
    EXPECT_EQ(y, H / 2);
    mesh_point(nx, 0, 0, &x, &y);  // a point of the ground stays at its place
    EXPECT_EQ(x, W / 2);
}

TEST(WireMesh, ANewWindowHeightKeepsTheProportions)
{
    mesh_globals g;
    std::vector<int32_t> values(9, 500);
    ASSERT_EQ(project_mesh(values.data(), 3, 3, 320, 400), 1);
    view_zoom = 100;
    view_height_scale = -40;
    ASSERT_EQ(project_mesh(values.data(), 3, 3, 320, 400), 1);  // the same height: unchanged
    EXPECT_EQ(view_zoom, 100);
    ASSERT_EQ(project_mesh(values.data(), 3, 3, 320, 200), 1);
    EXPECT_EQ(view_zoom, 50.5);
    EXPECT_EQ(view_height_scale, -19.5);
    view_height_scale = -500;  // raised to -H
    ASSERT_EQ(project_mesh(values.data(), 3, 3, 320, 200), 1);
    EXPECT_EQ(view_height_scale, -200);
}

}  // namespace

}  // namespace test_magnify_math
