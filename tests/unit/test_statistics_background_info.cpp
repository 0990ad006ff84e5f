// The Statistics, Background and Info windows in the running viewer on a
// private Xvfb (depths 24 and 8): their widgets found by name, buttons and
// toggles pressed through the toolkit's own actions, fields typed into; the
// box statistics of a detector-sized frame against numpy; the background
// operations against the library's own tested results, read back from the
// image buffer; the header text and the HDF5 listing.
#include "viewer_fixture.h"
#include "xvfb_fixture.h"

#include "analysis/background.h"
#include "analysis/statistics.h"
#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/image_store.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "scoped_global.h"
#include "windows/background_window.h"
#include "windows/info_window.h"
#include "windows/statistics_window.h"

#include <hdf5.h>

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace test_statistics_background_info {

using loadtest::scratch_dir;

namespace {

// An unsigned 16-bit SMV image with the header lines given.
void write_smv(const std::string &path, int w, int h, const std::vector<uint16_t> &pixels,
               const std::string &lines = "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n")
{
    ASSERT_TRUE(write_smv_pixels(path, w, h, lines, pixels)) << path;
}

// A frame with a sloping background, Gaussian spots and noise: something for
// the peak removal and the background estimates to work on.
std::vector<uint16_t> spotted_frame(int w, int h, unsigned seed, double level)
{
    std::mt19937 rng(seed);
    std::vector<double> mean(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) mean[size_t(y) * w + x] = level + 0.02 * x + 0.01 * y;
    std::uniform_real_distribution<double> ux(15, w - 15), uy(15, h - 15), ua(300, 5000);
    for (int s = 0; s < 60; s++) {
        const double cx = ux(rng), cy = uy(rng), a = ua(rng);
        for (int y = int(cy) - 6; y <= int(cy) + 6; y++)
            for (int x = int(cx) - 6; x <= int(cx) + 6; x++)
                mean[size_t(y) * w + x] += a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 3.0);
    }
    std::vector<uint16_t> out(mean.size());
    for (size_t i = 0; i < mean.size(); i++) out[i] = uint16_t(std::poisson_distribution<int>(mean[i])(rng));
    return out;
}

std::vector<int32_t> image_values()
{
    return std::vector<int32_t>(marimage.data, marimage.data + size_t(image_width) * size_t(image_height));
}

std::vector<int32_t> widened(const std::vector<uint16_t> &v) { return std::vector<int32_t>(v.begin(), v.end()); }

// The estimate prints the average spot radius on standard error.
template <typename F> int quietly(F f)
{
    testing::internal::CaptureStderr();
    const int r = f();
    testing::internal::GetCapturedStderr();
    return r;
}

int item_starting(Widget list, const std::string &start);

class MeasureWindows : public viewer_test {
protected:
    void SetUp() override
    {
        viewer_test::SetUp();
        if (IsSkipped()) return;
        standalone = 0;
        beam_center_file_enabled = 0;
    }

    // Loads as the Load window does; stderr kept in *err when asked.
    int load(const std::string &path, std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        const int r = load_image_file(path.c_str(), &marimage);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        settle();
        return r;
    }

    static double number_in(Widget w) { return atof(text_of(w).c_str()); }

    // The no-data level when the last operation ran: the post-load step that
    // follows it sets the level for the new values (negative after a
    // subtraction), and the library's result is computed with the one it saw.
    int minval_at_apply = 0;
    int estimate(background_estimator run, const std::vector<int32_t> &src, int w, int h,
                 std::vector<int32_t> *out, double fraction, int mode)
    {
        scoped_global<int> level(min_valid_value, minval_at_apply);
        return quietly([&] { return run(src.data(), w, h, out->data(), fraction, mode); });
    }

    static Widget bg(const char *name) { return find(backgroundWindow, name); }

    // Presses "Original" or "Displayed" and returns what the operation wrote
    // on standard error.
    std::string apply(const char *button)
    {
        minval_at_apply = min_valid_value;
        testing::internal::CaptureStderr();
        press(bg(button));
        return testing::internal::GetCapturedStderr();
    }

    // A double click on a list item, as the list takes it from the keyboard: the
    // item selected and made current, then activated.
    static void double_click_item(Widget list, int position)
    {
        XmListSelectPos(list, position, False);
        XmListSetKbdItemPos(list, position);
        XEvent e = press_event(list);
        e.xkey.type = KeyPress;  // a key event has the button event's layout
        XtCallActionProc(list, "ListKbdActivate", &e, nullptr, 0);
    }

    // Double-clicks the Info list's entry that begins with start; the Load
    // window's load action reads the file again with the pick.
    void pick(const std::string &start)
    {
        const int position = item_starting(infolist, start);
        ASSERT_GT(position, 0) << start;
        testing::internal::CaptureStderr();
        double_click_item(infolist, position);
        testing::internal::GetCapturedStderr();
        settle();
    }
};

// ---- Statistics ----------------------------------------------------------

TEST_P(MeasureWindows, BoxStatisticsOfADetectorFrameAgainstNumpy)
{
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    const int W = 2463, H = 2527;
    // (x, y, box width, box height): the default box, the corners (only 6 x 6
    // of an 11 x 11 box inside), an even and a long box, a single pixel.
    const std::vector<std::vector<int>> boxes = {{1000, 1200, 11, 11}, {0, 0, 11, 11},     {2462, 2526, 11, 11},
                                                 {500, 600, 6, 4},     {1800, 300, 41, 3}, {123, 456, 1, 1}};
    std::string cmd = "/usr/bin/python3 " VESK_SOURCE_DIR "/scripts/box_stats_oracle.py " + dir.file("frame.img") +
                      " " + std::to_string(W) + " " + std::to_string(H) + " 17";
    for (const auto &b : boxes)
        for (int v : b) cmd += " " + std::to_string(v);
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::vector<double>> expected;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::vector<double> v;
        for (double d; in >> d;) v.push_back(d);
        if (v.size() == 11) expected.push_back(v);
    }
    ASSERT_EQ(pclose(p), 0) << cmd;
    ASSERT_EQ(expected.size(), boxes.size());

    ASSERT_EQ(load(dir.file("frame.img")), 1);
    show_statistics_window_activateCb(nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown(statWindow));
    // Display initialisation put 11 into the box fields.
    EXPECT_EQ(text_of(find(statWindow, "cmass_box_x")), "11");
    EXPECT_EQ(text_of(find(statWindow, "cmass_box_y")), "11");
    for (const std::vector<double> &e : expected) {
        const int x = int(e[0]), y = int(e[1]);
        const std::string where = "box " + std::to_string(int(e[2])) + " x " + std::to_string(int(e[3])) + " at " +
                                  std::to_string(x) + "," + std::to_string(y);
        type_into(find(statWindow, "cmass_box_x"), std::to_string(int(e[2])));
        type_into(find(statWindow, "cmass_box_y"), std::to_string(int(e[3])));
        // What the image window's pointer handlers ask for at a click.
        update_statistics_window(marimage.data, x, y, 0);
        settle();
        EXPECT_NEAR(number_in(find(statWindow, "stat_avg")), e[5], 0.0051) << where;
        EXPECT_NEAR(number_in(find(statWindow, "stat_sdev")), e[6], 0.0051) << where;
        EXPECT_EQ(text_of(find(statWindow, "stat_min")), std::to_string(int(e[7]))) << where;
        EXPECT_EQ(text_of(find(statWindow, "stat_max")), std::to_string(int(e[8]))) << where;
        // The centre of mass in the user's pixels (origin upper left) and in mm.
        EXPECT_NEAR(number_in(find(statWindow, "cmass_x_pixels")), e[9], 0.0051) << where;
        EXPECT_NEAR(number_in(find(statWindow, "cmass_y_pixels")), e[10], 0.0051) << where;
        double mx, my;
        pixel_to_mm(e[9], e[10], &mx, &my);
        EXPECT_NEAR(number_in(find(statWindow, "cmass_x_mm")), mx, 0.0051) << where;
        EXPECT_NEAR(number_in(find(statWindow, "cmass_y_mm")), my, 0.0051) << where;
    }
    // The corner box counted only its 36 pixels inside the frame.
    EXPECT_EQ(expected[1][4], 36);

    // A box field of 0: the Magnify window's region, none at all without one.
    type_into(find(statWindow, "cmass_box_x"), "0");
    {
        scoped_global<int> rx(mag_region_x, 995), ry(mag_region_y, 1195), rw(mag_region_width, 11),
            rh(mag_region_height, 11);
        update_statistics_window(marimage.data, 5, 5, 0);
        EXPECT_NEAR(number_in(find(statWindow, "stat_avg")), expected[0][5], 0.0051);
        EXPECT_EQ(text_of(find(statWindow, "stat_max")), std::to_string(int(expected[0][8])));
    }
    {
        scoped_global<int> rh(mag_region_height, 0);
        update_statistics_window(marimage.data, 5, 5, 0);
        EXPECT_EQ(text_of(find(statWindow, "stat_avg")), "0.00");
        EXPECT_EQ(text_of(find(statWindow, "stat_sdev")), "0.00");
        EXPECT_EQ(text_of(find(statWindow, "stat_min")), "0");
        EXPECT_EQ(text_of(find(statWindow, "stat_max")), "0");
    }
    type_into(find(statWindow, "cmass_box_x"), "11");
    type_into(find(statWindow, "cmass_box_y"), "11");

    // A new load measures the same pixel of the new frame while the window is shown.
    std::vector<uint16_t> flat(size_t(W) * H, 77);
    write_smv(dir.file("flat.img"), W, H, flat);
    ASSERT_EQ(load(dir.file("flat.img")), 1);
    EXPECT_EQ(text_of(find(statWindow, "stat_avg")), "77.00");
    EXPECT_EQ(text_of(find(statWindow, "stat_sdev")), "0.00");

    press(find(statWindow, "pushButton31"));
    EXPECT_FALSE(shown(statWindow));
}

TEST_P(MeasureWindows, MarkedCentresGiveTheirDistance)
{
    scratch_dir dir;
    const int W = 200, H = 150;
    std::vector<uint16_t> px(size_t(W) * H, 10);
    // Two single bright pixels: the centres of mass are the pixels themselves.
    px[size_t(40) * W + 30] = 5000;
    px[size_t(80) * W + 60] = 5000;
    write_smv(dir.file("two.img"), W, H, px);
    ASSERT_EQ(load(dir.file("two.img")), 1);
    show_statistics_window_activateCb(nullptr, nullptr, nullptr);
    type_into(find(statWindow, "cmass_box_x"), "1");
    type_into(find(statWindow, "cmass_box_y"), "1");
    scoped_global<double> none(prev_cmass_px_x, NO_MARKED_CENTRE);
    testing::internal::CaptureStdout();
    update_statistics_window(marimage.data, 30, 40, 1);
    update_statistics_window(marimage.data, 60, 80, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Delta = 50.0 (px), 5.00 (mm) Cmass = 60.0 80.0 (px)\n");
    type_into(find(statWindow, "cmass_box_x"), "11");
    type_into(find(statWindow, "cmass_box_y"), "11");
    press(find(statWindow, "pushButton31"));
}

// ---- Background ----------------------------------------------------------

TEST_P(MeasureWindows, BackgroundCalculatedSubtractedDividedAndShown)
{
    scratch_dir dir;
    const int W = 400, H = 330;
    const std::vector<uint16_t> raw = spotted_frame(W, H, 3, 20.0);
    write_smv(dir.file("image_0001.img"), W, H, raw);
    ASSERT_EQ(load(dir.file("image_0001.img")), 1);
    const std::vector<int32_t> loaded = widened(raw);
    ASSERT_EQ(image_values(), loaded);

    show_background_activateCb(nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown(backgroundWindow));
    // The window opens with Subtract, 100 %, Calculate and Local, and the
    // image's name in the file field.
    EXPECT_TRUE(is_set(bg("*toggle_show_spots")));
    EXPECT_TRUE(is_set(bg("*toggle_bg_Auto")));
    EXPECT_TRUE(is_set(bg("*toggle_bg_Local")));
    EXPECT_EQ(text_of(bg("*bgfract_textField")), "100.0");
    EXPECT_EQ(text_of(bg("*bgfile_textField")), "image_0001.img");
    EXPECT_FALSE(sensitive(bg("bgfile_bulletinBoard")));

    beam_x_px = 190;
    beam_y_px = 170;
    std::vector<int32_t> want(loaded.size());

    // Subtract all of the local background from the image as loaded.
    apply("*pushButton16");
    ASSERT_EQ(estimate(local_background, loaded, W, H, &want, 1.0, BACKGROUND_SUBTRACT), 1);
    EXPECT_TRUE(image_values() == want) << "local, subtract 100 %, original";
    EXPECT_EQ(marimage.unsubtracted_data != nullptr, true);

    // Divide the shown result by half of the radial background.
    const std::vector<int32_t> shown_before = image_values();
    type_into(bg("*bgfract_textField"), "50");
    click_toggle(bg("*toggle_div_spots"));
    click_toggle(bg("*toggle_bg_Global"));
    EXPECT_FALSE(is_set(bg("*toggle_bg_Local")));
    apply("*pushButton17");
    ASSERT_EQ(estimate(radial_background, shown_before, W, H, &want, 0.5, BACKGROUND_DIVIDE), 1);
    EXPECT_TRUE(image_values() == want) << "radial, divide 50 %, displayed";

    // Display shows the background itself, estimated from the loaded image,
    // always calculated: the source is forced to Calculate and greyed.
    click_toggle(bg("*toggle_bg_Local"));
    click_toggle(bg("*toggle_show_bg"));
    EXPECT_TRUE(is_set(bg("*toggle_bg_Auto")));
    EXPECT_FALSE(sensitive(bg("sub_bulletinBoard")));
    EXPECT_FALSE(sensitive(bg("sub_label")));
    apply("*pushButton16");
    ASSERT_EQ(estimate(local_background, loaded, W, H, &want, 0.5, 0), 1);
    EXPECT_TRUE(image_values() == want) << "local background shown";

    // Subtract with "Displayed" now works on that background, not on the image.
    const std::vector<int32_t> background = image_values();
    click_toggle(bg("*toggle_show_spots"));
    EXPECT_TRUE(sensitive(bg("sub_bulletinBoard")));
    type_into(bg("*bgfract_textField"), "100.0");
    apply("*pushButton17");
    ASSERT_EQ(estimate(local_background, background, W, H, &want, 1.0, BACKGROUND_SUBTRACT), 1);
    EXPECT_TRUE(image_values() == want) << "subtract from the shown background";

    // 0 % with "Original" gives the image as loaded back.
    type_into(bg("*bgfract_textField"), "0");
    apply("*pushButton16");
    EXPECT_TRUE(image_values() == loaded) << "0 % restores the loaded image";

    // A new load forgets the kept values: "Original" starts from the new image.
    std::vector<uint16_t> raw2 = spotted_frame(W, H, 9, 30.0);
    write_smv(dir.file("image_0002.img"), W, H, raw2);
    ASSERT_EQ(load(dir.file("image_0002.img")), 1);
    EXPECT_EQ(marimage.unsubtracted_data, nullptr);
    type_into(bg("*bgfract_textField"), "100");
    apply("*pushButton16");
    const std::vector<int32_t> loaded2 = widened(raw2);
    ASSERT_EQ(estimate(local_background, loaded2, W, H, &want, 1.0, BACKGROUND_SUBTRACT), 1);
    EXPECT_TRUE(image_values() == want) << "original after a new load";
    EXPECT_EQ(bgsub_active, 0);
    press(bg("pushButton20"));
    EXPECT_FALSE(shown(backgroundWindow));
}

TEST_P(MeasureWindows, BackgroundFromAFile)
{
    scratch_dir dir;
    const int W = 300, H = 240;
    const std::vector<uint16_t> raw = spotted_frame(W, H, 5, 200.0);
    std::vector<uint16_t> bgraw(raw.size());
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) bgraw[size_t(y) * W + x] = uint16_t(150 + (x + 2 * y) % 97);
    bgraw[7] = 0;  // a background of 0 keeps the pixel when dividing
    write_smv(dir.file("image.img"), W, H, raw, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n");
    // The background's header names another geometry: the image keeps its own.
    write_smv(dir.file("dark.img"), W, H, bgraw,
              "PIXEL_SIZE=0.2;\nDISTANCE=333;\nWAVELENGTH=0.7;\nBEAM_CENTER_X=3.0;\nBEAM_CENTER_Y=4.0;\n");
    write_smv(dir.file("small.img"), 20, 20, std::vector<uint16_t>(400, 5));
    ASSERT_EQ(load(dir.file("image.img")), 1);
    const std::vector<int32_t> loaded = widened(raw), dark = widened(bgraw);
    const double distance = crystal_distance, lambda = wavelength, size = pixel_size;
    const double bx = beam_x_px, by = beam_y_px;
    const std::string header = saved_header_text;

    show_background_activateCb(nullptr, nullptr, nullptr);
    // " File": the file fields come alive, the calculation greys.
    click_toggle(bg("*toggle_bg_File"));
    EXPECT_TRUE(sensitive(bg("bgfile_bulletinBoard")));
    EXPECT_TRUE(sensitive(bg("bgfile_label")));
    EXPECT_FALSE(sensitive(bg("bgmode_bulletinBoard")));
    EXPECT_FALSE(sensitive(bg("bgmode_label")));
    type_into(bg("*bgdir_textField"), dir.path());  // without the trailing "/"
    type_into(bg("*bgfile_textField"), "dark.img");

    std::vector<int32_t> want(loaded.size());
    apply("*pushButton16");
    subtract_background(want.data(), loaded.data(), dark.data(), W, H, 1.0, BACKGROUND_SUBTRACT);
    EXPECT_TRUE(image_values() == want) << "file, subtract 100 %";
    // The image's own values and header are those of the image.
    EXPECT_EQ(crystal_distance, distance);
    EXPECT_EQ(wavelength, lambda);
    EXPECT_EQ(pixel_size, size);
    EXPECT_EQ(beam_x_px, bx);
    EXPECT_EQ(beam_y_px, by);
    EXPECT_EQ(file_type, FT_SMV);
    EXPECT_EQ(std::string(saved_header_text), header);

    click_toggle(bg("*toggle_div_spots"));
    type_into(bg("*bgfract_textField"), "80");
    apply("*pushButton16");
    subtract_background(want.data(), loaded.data(), dark.data(), W, H, 0.8, BACKGROUND_DIVIDE);
    EXPECT_TRUE(image_values() == want) << "file, divide 80 %";
    EXPECT_EQ(image_values()[7], loaded[7]);

    // A file of another size and a missing file leave the image as it is, and
    // the busy state goes again.
    const std::vector<int32_t> before = image_values();
    type_into(bg("*bgfile_textField"), "small.img");
    std::string err = apply("*pushButton16");
    EXPECT_NE(err.find("20 x 20"), std::string::npos) << err;
    EXPECT_TRUE(image_values() == before);
    type_into(bg("*bgfile_textField"), "missing.img");
    err = apply("*pushButton17");
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(image_values() == before);
    EXPECT_EQ(bgsub_active, 0);

    // " Calculate" again: the file fields grey, the calculation comes back.
    click_toggle(bg("*toggle_bg_Auto"));
    EXPECT_FALSE(sensitive(bg("bgfile_bulletinBoard")));
    EXPECT_TRUE(sensitive(bg("bgmode_bulletinBoard")));
    click_toggle(bg("*toggle_show_spots"));
    type_into(bg("*bgfract_textField"), "100.0");
    press(bg("pushButton20"));
}

TEST_P(MeasureWindows, BusyStateShowsWhileTheEstimateRuns)
{
    scratch_dir dir;
    const int W = 256, H = 200;
    write_smv(dir.file("busy.img"), W, H, spotted_frame(W, H, 7, 15.0));
    ASSERT_EQ(load(dir.file("busy.img")), 1);
    // The Control window's "Working..." field, until that window has its widgets.
    Widget field = veskworking_text ? veskworking_text
                                    : XmCreateTextField(statWindow, const_cast<char *>("working"), nullptr, 0);
    scoped_global<Widget> working(veskworking_text, field);
    static std::string seen;
    static int calls;
    seen.clear();
    calls = 0;
    scoped_global<background_estimator> spy(
        background_estimators[1], [](const int32_t *src, int w, int h, int32_t *dst, double f, int mode) {
            calls++;
            seen = text_of(veskworking_text);
            return local_background(src, w, h, dst, f, mode);
        });
    show_background_activateCb(nullptr, nullptr, nullptr);
    apply("*pushButton16");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "Working...");
    EXPECT_EQ(text_of(veskworking_text), "");
    press(bg("pushButton20"));
}

// ---- Info ------------------------------------------------------------------

// An HDF5 file with an image data set, scalars, a string, a link and a data
// set whose name makes its listing line longer than 1024 characters.
void write_hdf5(const std::string &path, const std::string &long_name)
{
    hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(lcpl, 1);
    hsize_t dims[2] = {30, 40};
    std::vector<int32_t> v(30 * 40);
    for (size_t i = 0; i < v.size(); i++) v[i] = int32_t(i % 97);
    hid_t space = H5Screate_simple(2, dims, nullptr);
    for (const std::string &name : {std::string("/entry/data/data"), "/entry/other/" + long_name}) {
        hid_t d = H5Dcreate2(f, name.c_str(), H5T_STD_I32LE, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
        H5Dclose(d);
    }
    H5Sclose(space);
    hid_t scalar = H5Screate(H5S_SCALAR);
    double distance = 150.0;
    hid_t d = H5Dcreate2(f, "/entry/instrument/detector/detector_distance", H5T_IEEE_F64LE, scalar, lcpl,
                         H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &distance);
    H5Dclose(d);
    H5Sclose(scalar);
    H5Lcreate_soft("/entry/data/data", f, "/entry/link", H5P_DEFAULT, H5P_DEFAULT);
    H5Pclose(lcpl);
    H5Fclose(f);
}

int list_count(Widget list)
{
    int n = 0;
    XtVaGetValues(list, XmNitemCount, &n, nullptr);
    return n;
}

// Every list item as its one text component, "text[tag]".
std::vector<std::string> list_items(Widget list)
{
    std::vector<std::string> out;
    XmStringTable items = nullptr;
    int n = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &n, nullptr);
    for (int i = 0; i < n; i++) {
        const std::vector<std::string> parts = xmstring_components(items[i]);
        out.push_back(parts.size() == 1 ? parts[0] : "<" + std::to_string(parts.size()) + " components>");
    }
    return out;
}

TEST_P(MeasureWindows, InfoWindowShowsTheHeaderOrTheListing)
{
    scratch_dir dir;
    // Before any image: an empty text view.
    image_header_activateCb(nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown(infoWindow));
    if (!image_shown) {
        EXPECT_EQ(text_of(infotext), "");
    }
    EXPECT_TRUE(shown(infotext));
    EXPECT_TRUE(shown(ScrolledinfoWindow));
    EXPECT_FALSE(shown(infolist));

    const std::string long_name(1100, 'n');
    write_hdf5(dir.file("scan.h5"), long_name);
    write_smv(dir.file("plain.img"), 50, 40, std::vector<uint16_t>(2000, 9));

    // An ordinary image: its header text.
    ASSERT_EQ(load(dir.file("plain.img")), 1);
    EXPECT_EQ(text_of(infotext), std::string(saved_header_text));
    EXPECT_NE(text_of(infotext).find("SIZE1=50;"), std::string::npos);
    EXPECT_FALSE(shown(infolist));
    {
        // A long header line wraps at a blank inside the window, whole.
        std::string words;
        for (int i = 0; i < 60; i++) words += "WORD" + std::to_string(100 + i) + " ";
        XmTextSetString(infotext, &words[0]);
        Position x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_TRUE(XmTextPosToXY(infotext, 0, &x0, &y0));
        const XmTextPosition later = XmTextPosition(8 * 20);  // the 21st word
        EXPECT_TRUE(XmTextPosToXY(infotext, later, &x1, &y1) && y1 > y0 && x1 >= 0)
            << "a long header line is not wrapped (" << x1 << ", " << y1 << ")";
        Dimension width = 0;
        XtVaGetValues(infotext, XmNwidth, &width, nullptr);
        EXPECT_LT(x1, Position(width));
        XmTextSetString(infotext, saved_header_text);
    }

    // An HDF5 file, loaded while the window is shown: the listing in the list,
    // one item a line, the image-like data sets in bold, lines of any length whole.
    ASSERT_EQ(load(dir.file("scan.h5")), 1);
    ASSERT_EQ(file_type, FT_HDF5);
    EXPECT_TRUE(shown(infolist));
    EXPECT_FALSE(shown(infotext));
    EXPECT_FALSE(shown(ScrolledinfoWindow));
    const std::string listing = hdf5_header_listing();
    std::vector<std::string> lines;
    for (size_t a = 0, b; (b = listing.find('\n', a)) != std::string::npos; a = b + 1)
        lines.push_back(listing.substr(a, b - a));
    const auto items = list_items(infolist);
    ASSERT_EQ(items.size(), lines.size());
    int bold = 0;
    for (size_t i = 0; i < items.size(); i++) {
        const bool dims = scan_dimensions(lines[i].c_str()) == 1;
        EXPECT_EQ(items[i], lines[i] + "[" + (dims ? INFO_BOLD_FONT_TAG : INFO_FONT_TAG) + "]");
        bold += dims;
    }
    EXPECT_EQ(bold, 2);
    bool long_line = false;
    for (const std::string &item : items)
        if (item.find(long_name + " = 30 x 40") != std::string::npos && item.size() > 1100) long_line = true;
    EXPECT_TRUE(long_line);

    // Loading it again does not make the (hidden) text grow.
    ASSERT_EQ(load(dir.file("scan.h5")), 1);
    ASSERT_EQ(load(dir.file("scan.h5")), 1);
    EXPECT_EQ(text_of(infotext).size(), listing.size());
    EXPECT_EQ(list_count(infolist), int(lines.size()));

    // Back to an ordinary image: the text view alone, not the old listing.
    ASSERT_EQ(load(dir.file("plain.img")), 1);
    EXPECT_TRUE(shown(infotext));
    EXPECT_FALSE(shown(infolist));
    EXPECT_EQ(text_of(infotext), std::string(saved_header_text));

    // A stack of ten 3 x 2 sections asked for a section beyond them: the read
    // fails and shows the stack's header once; the header of the image on
    // screen stays, and comes back when the window is opened again.
    {
        std::vector<unsigned char> mrc(1024 + 10 * 6 * 2, 0);
        const int32_t words[] = {3, 2, 10, 1};
        memcpy(mrc.data(), words, sizeof words);
        memcpy(mrc.data() + 28, words, 3 * sizeof(int32_t));
        memcpy(mrc.data() + 208, "MAP DD", 6);
        loadtest::write_bytes(dir.file("stack.mrc"), mrc.data(), mrc.size());
        const std::string plain_header = saved_header_text;
        scoped_global<int> slab(current_slab, 20);
        std::string err;
        EXPECT_EQ(load(dir.file("stack.mrc"), &err), -1);
        EXPECT_TRUE(shown(infotext));
        EXPECT_NE(text_of(infotext).find("NZ    10"), std::string::npos) << text_of(infotext) << err;
        EXPECT_EQ(std::string(saved_header_text), plain_header);
        image_header_activateCb(nullptr, nullptr, nullptr);
        EXPECT_EQ(text_of(infotext), plain_header);
    }

    // A listing whose last line has no line end: that line is not listed.
    const std::string kept = hdf5_header_listing() ? hdf5_header_listing() : "";
    hdf5_header_set("/\n/a = 3 x 4, H5T_STD_I32LE\n/tail");
    fill_info_list();
    EXPECT_EQ(list_count(infolist), 2);
    hdf5_header_set(kept);

    // While a picked data set loads, the list stays and the text view stays empty and hidden.
    {
        scoped_global<int> picked(dataset_from_info_list, 1), type(file_type, FT_HDF5);
        image_header_activateCb(nullptr, nullptr, nullptr);
        EXPECT_EQ(list_count(infolist), 2);
        EXPECT_EQ(text_of(infotext), "");
    }
    press(find(infoWindow, "pushButton28"));
    EXPECT_FALSE(shown(infoWindow));
}

// The data set picked first for every HDF5 load, emptied while a test
// picks from the Info list, and put back.
struct first_pick_cleared {
    const std::string kept = hdf5_dataset_names[0];
    first_pick_cleared() { hdf5_dataset_names[0][0] = '\0'; }
    ~first_pick_cleared() { copy_bounded(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, kept.c_str()); }
    first_pick_cleared(const first_pick_cleared &) = delete;
    first_pick_cleared &operator=(const first_pick_cleared &) = delete;
};

// The list position (1-based) of the first item whose text begins with start, 0 when none.
int item_starting(Widget list, const std::string &start)
{
    const std::vector<std::string> items = list_items(list);
    for (size_t i = 0; i < items.size(); i++)
        if (items[i].compare(0, start.size(), start) == 0) return int(i) + 1;
    return 0;
}

TEST_P(MeasureWindows, PickingADataSetInTheInfoListLoadsIt)
{
    scratch_dir dir;
    const std::string path = dir.file("scan.h5");
    write_hdf5(path, std::string(1100, 'n'));
    // A second image data set of another size and other values.
    {
        hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        hid_t g = H5Gcreate2(f, "/entry/second", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        hsize_t dims[2] = {25, 20};
        std::vector<int32_t> v(25 * 20);
        for (size_t i = 0; i < v.size(); i++) v[i] = int32_t(1000 + 3 * i);
        hid_t space = H5Screate_simple(2, dims, nullptr);
        hid_t d = H5Dcreate2(g, "frame", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
        H5Dclose(d);
        H5Sclose(space);
        H5Gclose(g);
        H5Fclose(f);
    }
    // The pick stays the first candidate of every later HDF5 load: put it back.
    const first_pick_cleared no_pick;

    ASSERT_EQ(load(path), 1);
    ASSERT_EQ(image_width, 40);
    ASSERT_EQ(image_height, 30);
    image_header_activateCb(nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown(infolist));
    const int listed = list_count(infolist);
    // The Load window's fields name the file, as after loading it from there.
    type_into(fcdir_textField, dir.path());
    type_into(fcfile_textField, "scan.h5");

    pick("/entry/second/frame = ");
    EXPECT_STREQ(hdf5_dataset_names[0], "/entry/second/frame");
    ASSERT_EQ(image_width, 20);
    ASSERT_EQ(image_height, 25);
    EXPECT_EQ(file_type, FT_HDF5);
    EXPECT_EQ(main_title(), "Vesk - " + path);
    // The data set's values, each pixel where the file puts it.
    bool same = true;
    for (int i = 0; i < 25 * 20; i++) same = same && marimage.data[i] == 1000 + 3 * i;
    EXPECT_TRUE(same);
    EXPECT_EQ(dataset_from_info_list, 0);
    // The list still lists the file: the reload did not empty it.
    EXPECT_TRUE(shown(infolist));
    EXPECT_EQ(list_count(infolist), listed);

    // A link line: its target; a second pick replaces the first.
    pick("/entry/link -> ");
    EXPECT_STREQ(hdf5_dataset_names[0], "/entry/data/data");
    EXPECT_EQ(image_width, 40);
    EXPECT_EQ(image_height, 30);
    EXPECT_EQ(marimage.data[41], 41);

    // A path longer than the reader takes is refused whole, never cut: the
    // pick and the image stay.
    const int position = item_starting(infolist, "/entry/other/nnn");
    ASSERT_GT(position, 0);
    testing::internal::CaptureStderr();
    double_click_item(infolist, position);
    settle();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(hdf5_dataset_names[0], "/entry/data/data");
    EXPECT_EQ(image_width, 40);
    press(find(infoWindow, "pushButton28"));
}

// Names a file gives, shown in the Info window as its fonts of Latin-1 show
// them: a letter of Latin-1 as itself, a character the font lacks and a
// control character by their escapes, every listed name on its own one line;
// a double click picks the data set the file stores under that name.
TEST_P(MeasureWindows, InfoWindowShowsNamesInItsFontsAndPicksThemAsStored)
{
    scratch_dir dir;
    // An SMV header holding a user's name, a sample's and a serial number
    // that would set a terminal's title.
    write_smv(dir.file("named.img"), 20, 10, std::vector<uint16_t>(200, 5),
              "OPERATOR=M\xc3\xbcller \xe6\xbc\xa2;\nDETECTOR_SN=\x1b]0;pwned\x07;\n");
    ASSERT_EQ(load(dir.file("named.img")), 1);
    image_header_activateCb(nullptr, nullptr, nullptr);
    const std::string header = text_of(infotext);
    EXPECT_NE(header.find("\nOPERATOR=M\xfcller \\u6f22;\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\nDETECTOR_SN=\\x1b]0;pwned\\x07;\n"), std::string::npos) << header;

    // An HDF5 file of image data sets: one named with a newline and one
    // with a backslash where the other has the newline (the list says both
    // alike: the one with the backslash, of fewer rows, is listed first),
    // one with a u-umlaut and a CJK character, one in the root group named
    // with a u-umlaut (which sorts before the root line "/": the list's
    // first line), each with values of its own, and a link to the third.
    const std::string path = dir.file("names.h5");
    const std::string newline_set = "/entry/a\nb", umlaut_set = "/entry/M\xc3\xbcller_\xe6\xbc\xa2",
                      backslash_set = "/entry/a\\nb", first_set = "/\xc3\xbc";
    {
        hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        const struct {
            std::string name;
            hsize_t h, w;
            int32_t first;
        } sets[] = {{"/entry/data/data", 30, 40, 0},
                    {newline_set, 25, 20, 1000},
                    {umlaut_set, 15, 10, 500},
                    {backslash_set, 24, 20, 2000},
                    {first_set, 6, 5, 3000}};
        for (const auto &set : sets) {
            hsize_t dims[2] = {set.h, set.w};
            std::vector<int32_t> v(set.h * set.w);
            for (size_t i = 0; i < v.size(); i++) v[i] = set.first + int32_t(i);
            hid_t space = H5Screate_simple(2, dims, nullptr);
            hid_t d = H5Dcreate2(f, set.name.c_str(), H5T_STD_I32LE, space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
            ASSERT_GE(d, 0) << set.name;
            H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
            H5Dclose(d);
            H5Sclose(space);
        }
        H5Lcreate_soft(umlaut_set.c_str(), f, "/entry/link", H5P_DEFAULT, H5P_DEFAULT);
        H5Pclose(lcpl);
        H5Fclose(f);
    }
    const first_pick_cleared no_pick;
    ASSERT_EQ(load(path), 1);
    image_header_activateCb(nullptr, nullptr, nullptr);
    ASSERT_TRUE(shown(infolist));
    const std::vector<std::string> items = list_items(infolist);
    const std::string bold = std::string("[") + INFO_BOLD_FONT_TAG + "]",
                      regular = std::string("[") + INFO_FONT_TAG + "]";
    const std::vector<std::string> expected = {
        "/\xfc = 6 x 5, H5T_STD_I32LE" + bold,
        "/" + regular,
        "/entry/" + regular,
        "/entry/M\xfcller_\\u6f22 = 15 x 10, H5T_STD_I32LE" + bold,
        "/entry/a\\nb = 24 x 20, H5T_STD_I32LE" + bold,
        "/entry/a\\nb = 25 x 20, H5T_STD_I32LE" + bold,
        "/entry/data/" + regular,
        "/entry/data/data = 30 x 40, H5T_STD_I32LE" + bold,
        "/entry/link -> /entry/M\xfcller_\\u6f22" + regular,
    };
    EXPECT_EQ(items, expected);
    type_into(fcdir_textField, dir.path());
    type_into(fcfile_textField, "names.h5");
    const struct {
        const char *item;
        const std::string &stored;
        int w, h;
        int32_t first;
    } picks[] = {{"/entry/a\\nb = 25 ", newline_set, 20, 25, 1000},
                 {"/entry/a\\nb = 24 ", backslash_set, 20, 24, 2000},
                 {"/\xfc = ", first_set, 5, 6, 3000},
                 {"/entry/M\xfcller_\\u6f22 = ", umlaut_set, 10, 15, 500},
                 {"/entry/data/data = ", "/entry/data/data", 40, 30, 0},
                 {"/entry/link -> ", umlaut_set, 10, 15, 500}};
    for (const auto &p : picks) {
        SCOPED_TRACE(p.item);
        pick(p.item);
        EXPECT_EQ(std::string(hdf5_dataset_names[0]), p.stored);
        EXPECT_EQ(image_width, p.w);
        EXPECT_EQ(image_height, p.h);
        EXPECT_EQ(marimage.data[5], p.first + 5);
        EXPECT_EQ(list_items(infolist), expected);
    }
    press(find(infoWindow, "pushButton28"));
}

TEST_P(MeasureWindows, WindowsBuiltAsTheirTables)
{
    scratch_dir dir;
    write_smv(dir.file("tiny.img"), 20, 10, std::vector<uint16_t>(200, 3));
    ASSERT_EQ(load(dir.file("tiny.img")), 1);
    for (const char *name : {"veskStat", "veskBackground", "veskInfo"})
        EXPECT_NE(XtNameToWidget(top_level, name), nullptr) << name;
    char *title = nullptr;
    XtVaGetValues(XtParent(statWindow), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Vesk Statistics");
    XtVaGetValues(XtParent(backgroundWindow), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Vesk Background");
    XtVaGetValues(XtParent(infoWindow), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Vesk Info");
    // Only the box fields take input.
    for (const char *f : {"stat_avg", "stat_sdev", "stat_min", "stat_max", "cmass_x_pixels", "cmass_y_mm"}) {
        Boolean editable = True;
        XtVaGetValues(find(statWindow, f), XmNeditable, &editable, nullptr);
        EXPECT_FALSE(editable) << f;
    }
    Boolean editable = False;
    XtVaGetValues(find(statWindow, "cmass_box_x"), XmNeditable, &editable, nullptr);
    EXPECT_TRUE(editable);
    // The apply buttons tell themselves apart by userData.
    XtPointer data = nullptr;
    XtVaGetValues(bg("*pushButton16"), XmNuserData, &data, nullptr);
    EXPECT_EQ(reinterpret_cast<long>(data), 0);
    XtVaGetValues(bg("*pushButton17"), XmNuserData, &data, nullptr);
    EXPECT_EQ(reinterpret_cast<long>(data), 1);
    // An apply with an unexpected userData says so and does nothing.
    Widget stray = XmCreatePushButton(backgroundWindow, const_cast<char *>("stray"), nullptr, 0);
    XtVaSetValues(stray, XmNuserData, reinterpret_cast<XtPointer>(7L), nullptr);
    scoped_global<int> shown_flag(image_shown, 1);
    testing::internal::CaptureStderr();
    apply_background_activateCb(stray, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "apply_background_activateCb: Bad data\n");
}

INSTANTIATE_TEST_SUITE_P(Depth, MeasureWindows, ::testing::Values(24, 8));

}  // namespace

}  // namespace test_statistics_background_info
