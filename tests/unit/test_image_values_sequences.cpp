// Sequences of loads across detectors and folders, the way a beamline user
// moves between frames: after every step the values in use belong to the
// frame on the screen. Each step checks the Settings window's fields, the
// Properties window's overload, the beam-centre file of the frame's folder,
// the resolution the readout shows at a pixel and where a ring of known
// resolution crosses the row through the beam centre. The expected values are
// computed here from the numbers written into the frames' headers
// (scripts/make-image-value-frames.py lists them), never by the viewer's code.
//
// Frames of real detector sizes (2048 x 2048 SMV, 2463 x 2527 PILATUS CBF,
// 1030 x 1065 Eiger HDF5 with external data) on a 24-bit screen. Every wait
// is bounded by a deadline scaled by VESK_TEST_TIMEOUT_FACTOR, as in every
// other test.
#include "flat_smv.h"
#include "scratch_dir.h"
#include "socket_client.h"
#include "timeout_factor.h"
#include "viewer_session.h"

#include "app/field_values.h"
#include "app/load_sequence.h"
#include "app/messages.h"
#include "common/modes.h"
#include "imagedisplay/display.h"
#include "imagedisplay/readout.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace test_image_values_sequences {

namespace {

double deadline(double seconds) { return seconds * timeout_factor(); }

// One frame as its header describes it.
struct frame {
    std::string path;  // relative to the fixture folder
    std::string kind;
    int width = 0, height = 0;
    double distance = 0, wavelength = 0, pixel = 0;
    std::string centre_unit;
    double cx = 0, cy = 0;
    int overload = 0;
    int saturated = 0;
};

// The centre the header gives, in image pixels: SMV gives mm from the
// lower-left corner; rows count from the top, and halves go to even.
void header_centre(const frame &f, double *x, double *y)
{
    if (f.centre_unit == "mm") {
        *x = std::nearbyint(f.cx / f.pixel - 0.5);
        *y = (f.height - 1) - std::nearbyint(f.cy / f.pixel - 0.5);
    } else if (f.centre_unit == "px") {
        *x = f.cx;
        *y = f.cy;
    } else {
        *x = f.width / 2;
        *y = f.height / 2;
    }
}

// Resolution (Angstrom) at an offset of r pixels from the beam on a flat detector.
double resolution_at_radius(double r, double distance, double pixel, double wavelength)
{
    const double two_theta = std::atan(r * pixel / distance);
    return wavelength / (2.0 * std::sin(two_theta / 2.0));
}

// Radius in pixels of the ring of resolution d.
double ring_radius(double d, double distance, double pixel, double wavelength)
{
    const double two_theta = 2.0 * std::asin(wavelength / (2.0 * d));
    return distance / pixel * std::tan(two_theta);
}

std::string file_text(const std::string &path) { return read_file_text(path); }

double field_number(Widget w) { return atof(field_text(w).c_str()); }

struct fixture_frames {
    scratch_dir dir{scratch_dir::none};
    std::map<std::string, frame> frames;
    std::string why;

    bool make()
    {
        dir = scratch_dir("/tmp/vesk_values_XXXXXX");
        if (!dir) {
            why = "mkdtemp";
            return false;
        }
        const std::string cmd = "/usr/bin/python3 " + std::string(VESK_SOURCE_DIR) +
                                "/scripts/make-image-value-frames.py " + dir.path() + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buffer[512];
        while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
        if (!p || pclose(p) != 0) {
            why = "the frames could not be made: " + out;
            return false;
        }
        std::istringstream in(file_text(dir.file("frames.txt")));
        frame f;
        while (in >> f.path >> f.kind >> f.width >> f.height >> f.distance >> f.wavelength >> f.pixel >>
               f.centre_unit >> f.cx >> f.cy >> f.overload >> f.saturated)
            frames[f.path] = f;
        if (frames.size() < 8) {
            why = "frames.txt lists too few frames";
            return false;
        }
        return true;
    }

    // Each sequence starts from the folders as they were made: the viewer of
    // an earlier sequence writes the beam-centre files it settles, and a file
    // of the same size would then stand in for a header's centre.
    bool restore_beam_files()
    {
        for (const char *sub : {"a", "b", "c", "d", "e"}) {
            const std::string name = dir.file(std::string(sub) + "/.vesk_beam_center");
            if (unlink(name.c_str()) != 0 && errno != ENOENT) return false;
        }
        std::istringstream in(file_text(dir.file("beam_files.txt")));
        std::string folder, line;
        while (in >> folder && std::getline(in, line)) {
            std::ofstream out(dir.file(folder + "/.vesk_beam_center"));
            out << line.substr(line.find_first_not_of(' '));
            if (!out) return false;
        }
        return true;
    }
};

fixture_frames *frames_made = nullptr;

// What a step expects of the centre.
enum class centre_from { header, file, image_centre, fixed };

struct expectation {
    std::string frame;  // the frame shown
    centre_from centre = centre_from::header;
    double fx = 0, fy = 0;      // the file's or the fixed centre
    double fixed_distance = 0;  // > 0: the distance the user fixed
    std::string beam_file;      // the beam-centre file's expected text ("" = not checked)
    std::string beam_folder;    // its folder, relative
    int overflows = -1;         // the overflow pixels expected (-1: not checked)
    bool readout = true;        // the readout is checked
};

// One row of what the image window shows, read from its backing pixmap (so
// that another window over it does not hide the row), or from the window's
// parts on the screen when it has no pixmap.
std::vector<unsigned long> grab_row(int y, int width)
{
    std::vector<unsigned long> out(size_t(width), 0);
    XSync(display, False);
    int x0 = 0, x1 = width;
    if (image_drawable == image_xwindow) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), 0, 0, &rx, &ry, &child);
        const int sw = DisplayWidth(display, DefaultScreen(display)),
                  sh = DisplayHeight(display, DefaultScreen(display));
        x0 = std::max(0, -rx);
        x1 = std::min(width, sw - rx);
        if (ry + y < 0 || ry + y >= sh || x1 <= x0) return {};
    }
    XImage *image = XGetImage(display, image_drawable, x0, y, unsigned(x1 - x0), 1, AllPlanes, ZPixmap);
    if (!image) return {};
    for (int x = x0; x < x1; x++) out[size_t(x)] = XGetPixel(image, x - x0, 0);
    XDestroyImage(image);
    return out;
}

// The image window's top-level window comes to the front, so that the pointer
// reaches it wherever other windows were opened.
void raise_image_window() { raise_shell_of(image_drawingArea); }

// Moves the image window's top-level window so that window point (x, y) of
// the image window comes to the middle of the screen.
void move_onto_screen(int x, int y)
{
    Widget w = image_drawingArea;
    while (w && !XtIsShell(w)) w = XtParent(w);
    if (!w || !XtIsRealized(w)) return;
    int rx = 0, ry = 0, sx = 0, sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    XTranslateCoordinates(display, XtWindow(w), DefaultRootWindow(display), 0, 0, &sx, &sy, &child);
    const int cx = DisplayWidth(display, DefaultScreen(display)) / 2,
              cy = DisplayHeight(display, DefaultScreen(display)) / 2;
    XMoveWindow(display, XtWindow(w), sx + cx - rx, sy + cy - ry);
}

// Whether window point (x, y) of the image window lies on the screen.
bool on_screen(int x, int y)
{
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    return rx >= 0 && ry >= 0 && rx < DisplayWidth(display, DefaultScreen(display)) &&
           ry < DisplayHeight(display, DefaultScreen(display));
}

bool widget_shown(Widget w)
{
    if (!w || !XtIsRealized(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display, XtWindow(w), &a) && a.map_state == IsViewable;
}

// The checks of one step, inside the viewer.
struct step_checker {
    viewer_driver &v;
    const fixture_frames &fx;
    std::string step;  // names the step in failures

    void fail(const std::string &what) { v.failures += step + ": " + what + "\n"; }

    void near(double got, double want, double tolerance, const std::string &what)
    {
        if (!(std::fabs(got - want) <= tolerance)) {
            std::ostringstream m;
            m << what << " is " << got << ", expected " << want;
            fail(m.str());
        }
    }

    // The centre in use, as the step expects it.
    void centre_of(const expectation &e, const frame &f, double *x, double *y)
    {
        if (e.centre == centre_from::header) {
            header_centre(f, x, y);
        } else if (e.centre == centre_from::image_centre) {
            *x = f.width / 2;
            *y = f.height / 2;
        } else {
            *x = e.fx;
            *y = e.fy;
        }
    }

    void check(const expectation &e)
    {
        const auto it = fx.frames.find(e.frame);
        if (it == fx.frames.end()) {
            fail("no frame " + e.frame);
            return;
        }
        const frame &f = it->second;
        const std::string path = fx.dir.file(f.path);
        if (std::string(image_file_name) != path) fail("the frame shown is " + std::string(image_file_name));
        if (image_width != f.width || image_height != f.height) fail("the size shown is not the frame's");
        const double distance = e.fixed_distance > 0 ? e.fixed_distance : f.distance;
        double bx = 0, by = 0;
        centre_of(e, f, &bx, &by);

        // The Settings window shows the values in use.
        near(field_number(distance_textField), distance, 1e-3, "the Settings distance");
        near(field_number(wavelength_textField), f.wavelength, 1e-4, "the Settings wavelength");
        near(field_number(pixelsize_textField), f.pixel, 1e-5, "the Settings pixel size");
        near(field_number(beam_x_textField), std::nearbyint(bx), 0.0, "the Settings beam x");
        near(field_number(beam_y_textField), std::nearbyint(by), 0.0, "the Settings beam y");
        const int overload = f.overload > 0 ? f.overload : 65000;
        near(field_number(ovf_textField), overload, 0.0, "the Properties overload");
        if (e.overflows >= 0) near(marimage.overflow_pixels, e.overflows, 0.0, "the overflow count");

        // The beam-centre file of the frame's folder.
        if (!e.beam_folder.empty()) {
            const std::string bf = fx.dir.file(e.beam_folder + "/.vesk_beam_center");
            v.until([&] { return file_text(bf) == e.beam_file; }, deadline(10));
            if (file_text(bf) != e.beam_file)
                fail("the beam-centre file of " + e.beam_folder + " holds \"" + file_text(bf) + "\", expected \"" +
                     e.beam_file + "\"");
        }

        if (e.readout) check_readout(f, distance, bx, by);
        check_ring(f, distance, bx, by);
    }

    // The pointer over a pixel two fifths of the way to the far corner: the
    // readout names the pixel and its resolution.
    void check_readout(const frame &f, double distance, double bx, double by)
    {
        const double s = scale_factor;
        raise_image_window();
        v.settle();
        // A pixel on the screen, far from the beam: on a grid over the image.
        int wx = 0, wy = 0;
        double best = -1;
        // An image off the screen is brought onto it, as a user would drag
        // its window.
        const int mid_x = image_offset_x + int(f.width * s / 2), mid_y = image_offset_y + int(f.height * s / 2);
        if (!on_screen(mid_x, mid_y)) move_onto_screen(mid_x, mid_y);
        v.settle();
        for (int i = 1; i < 10; i++)
            for (int j = 1; j < 10; j++) {
                const double tx = f.width * i / 10.0, ty = f.height * j / 10.0;
                const int cx = image_offset_x + int(tx * s), cy = image_offset_y + int(ty * s);
                const double r = std::hypot(tx - bx, ty - by);
                if (on_screen(cx, cy) && on_screen(cx + 2, cy + 2) && r > best) {
                    best = r;
                    wx = cx;
                    wy = cy;
                }
            }
        if (best < 0) {
            int rx = 0, ry = 0;
            Window child = 0;
            XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), 0, 0, &rx, &ry, &child);
            XWindowAttributes a = {};
            XGetWindowAttributes(display, image_xwindow, &a);
            std::ostringstream m;
            m << "no part of the image is on the screen (window at " << rx << "," << ry << ", " << a.width << " x "
              << a.height << ", map state " << a.map_state << ")";
            fail(m.str());
            return;
        }
        v.move_to(image_xwindow, wx, wy);
        v.move_to(image_xwindow, wx + 1, wy);
        int px = 0, py = 0;
        double shown = 0;
        const bool read = v.until(
            [&] {
                return sscanf(readout_line(2), "Pixel: %d,%d", &px, &py) == 2 &&
                       sscanf(readout_line(0), "I: %*d [%*f], %lf", &shown) == 1 &&
                       std::abs(px - (wx + 1 - image_offset_x) / s) < 4;
            },
            deadline(10));
        if (!read) {
            std::ostringstream m;
            m << "the readout never showed the pixel: \"" << readout_line(0) << "\" \"" << readout_line(2)
              << "\" (pointer at window " << wx + 1 << "," << wy << ", on the screen " << on_screen(wx + 1, wy)
              << ", image offset " << image_offset_x << "," << image_offset_y << ", scale " << s << ")";
            fail(m.str());
            return;
        }
        // The pixel readout is whole; the resolution may be taken anywhere in it.
        double lo = 1e300, hi = -1e300;
        for (double dx = -1; dx <= 1.01; dx += 0.25)
            for (double dy = -1; dy <= 1.01; dy += 0.25) {
                const double r = std::hypot(px + dx - bx, py + dy - by);
                const double d = resolution_at_radius(r, distance, f.pixel, f.wavelength);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        if (shown < lo - 0.006 || shown > hi + 0.006) {
            std::ostringstream m;
            m << "the readout shows " << shown << " A at pixel " << px << "," << py << ", expected " << lo << ".."
              << hi;
            fail(m.str());
        }
    }

    // The ring of 5 A crosses the row through the beam where the geometry
    // puts it: the row with the rings differs from the row without them there.
    void check_ring(const frame &f, double distance, double bx, double by)
    {
        const double d = 5.0;
        const double r = ring_radius(d, distance, f.pixel, f.wavelength);
        const double s = scale_factor;
        const int wy = image_offset_y + int(std::nearbyint(by * s));
        int ww = 0, wh = 0;
        Window root;
        int x0, y0;
        unsigned int uw, uh, bw, dp;
        XGetGeometry(display, image_drawable, &root, &x0, &y0, &uw, &uh, &bw, &dp);
        ww = int(uw);
        wh = int(uh);
        if (wy < 0 || wy >= wh) {
            fail("the beam row is outside the window");
            return;
        }
        ring_mode = RINGS_ON;
        redisplay_image_window();
        v.settle();
        const std::vector<unsigned long> with = grab_row(wy, ww);
        ring_mode = RINGS_OFF;
        redisplay_image_window();
        v.settle();
        const std::vector<unsigned long> without = grab_row(wy, ww);
        ring_mode = RINGS_ON;
        redisplay_image_window();
        v.settle();
        if (with.size() != size_t(ww) || without.size() != size_t(ww)) {
            fail("the beam row of the image window is not on the screen");
            return;
        }
        int crossings = 0, found = 0;
        for (int side : {-1, 1}) {
            const double x = image_offset_x + (bx + side * r) * s;
            if (x < image_offset_x + 2 || x > image_offset_x + f.width * s - 3 || x < 2 || x > ww - 3) continue;
            crossings++;
            bool hit = false;
            for (int k = int(x) - 3; k <= int(x) + 3; k++)
                if (k >= 0 && k < ww && with[size_t(k)] != without[size_t(k)]) hit = true;
            if (hit) found++;
        }
        if (crossings == 0) fail("the 5 A ring does not cross the shown row; the step checks nothing");
        if (found != crossings) {
            std::ostringstream m;
            m << "the 5 A ring (radius " << r << " pixels about " << bx << "," << by
              << ") is not where expected; the row with rings differs at";
            int listed = 0;
            for (int k = 0; k < ww && listed < 12; k++)
                if (with[size_t(k)] != without[size_t(k)]) m << " " << k, listed++;
            m << " (window x of the beam " << image_offset_x + bx * s << ", scale " << s << ")";
            fail(m.str());
        }
    }
};

struct ImageValueSequences : testing::Test {
    static void SetUpTestSuite()
    {
        frames_made = new fixture_frames;
        if (!frames_made->make()) {
            // Kept for the tests, which report it.
        }
    }
    static void TearDownTestSuite()
    {
        delete frames_made;
        frames_made = nullptr;
    }

    xvfb_server x;
    void SetUp() override
    {
        ASSERT_TRUE(frames_made && frames_made->why.empty()) << (frames_made ? frames_made->why : "no frames");
        ASSERT_TRUE(frames_made->restore_beam_files()) << "the folders' beam-centre files could not be restored";
        std::string why;
        ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) << why;
    }
    std::string at(const std::string &relative) { return frames_made->dir.file(relative); }
};

// Waits until the frame named is on the screen and its load has finished.
bool wait_for_frame(viewer_driver &v, const std::string &path, const std::string &title_part = "")
{
    return v.until(
        [&] {
            return std::string(image_file_name) == path && current_image.settled &&
                   std::string(main_window_title).find(title_part) != std::string::npos;
        },
        deadline(30));
}

// One step of a sequence: the frame e names on the screen (its title holding
// title_part), then checked; false, with the failure noted, when it never came.
bool shown_and_checked(viewer_driver &v, const fixture_frames &fx, const std::string &step, const expectation &e,
                       const std::string &title_part = "", const std::string &missing = "the frame never came")
{
    step_checker k{v, fx, step};
    if (!wait_for_frame(v, fx.dir.file(e.frame), title_part)) {
        k.fail(missing);
        return false;
    }
    v.settle();
    k.check(e);
    return true;
}

}  // namespace

TEST_F(ImageValueSequences, SocketLoadsAcrossDetectorsAndFolders)
{
    const fixture_frames &fx = *frames_made;
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string first = at("a/smv_001.img");
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), first},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            c.send_line("rings 5");
            v.until([] { return ring_mode == RINGS_ON && ring_resolutions[0] == 5.0; }, deadline(10));
            struct step {
                std::string load;  // sent as load_image; "" for the frame shown at the start
                expectation e;
            };
            // clang-format off
            const std::vector<step> steps = {
                {"", {"a/smv_001.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6}},
                {"b/eig_master.h5", {"b/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "b"}},
                {"a/smv_001.img", {"a/smv_001.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6}},
                {"b/eig_master.h5", {"b/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "b"}},
                // A beam-centre file for this size replaces the header's centre.
                {"c/pil_0001.cbf", {"c/pil_0001.cbf", centre_from::file, 1200, 1250, 0, "1200 1250 2463 2527", "c"}},
                // One for another size cannot replace the metadata's.
                {"e/eig_master.h5", {"e/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "e"}},
                // No centre in the header, a file of another size: the image centre.
                {"d/full_0001.cbf", {"d/full_0001.cbf", centre_from::image_centre, 0, 0, 0, "1231 1263 2463 2527", "d"}},
                {"a/small_001.img", {"a/small_001.img", centre_from::header, 0, 0, 0, "", ""}},
                // The file now holds the small frame's centre: the header's counts.
                {"a/smv_002.img", {"a/smv_002.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6}},
                {"c/pil_0002.cbf", {"c/pil_0002.cbf", centre_from::file, 1200, 1250, 0, "1200 1250 2463 2527", "c"}},
            };
            // clang-format on
            for (const step &s : steps) {
                step_checker k{v, fx, s.load.empty() ? "start " + s.e.frame : "load " + s.load};
                if (!s.load.empty()) {
                    c.send_line("load_image " + at(s.load));
                    if (!wait_for_frame(v, at(s.e.frame))) {
                        k.fail("the frame never came");
                        return;
                    }
                }
                v.settle();
                k.check(s.e);
            }
            // A failed load changes nothing.
            step_checker k{v, fx, "failed load"};
            c.send_line("load_image " + at("b/missing_master.h5"));
            c.send_line("load_image " + at("a/smv_001.img"));  // a marker after it
            wait_for_frame(v, at("a/smv_001.img"));
            c.send_line("load_image " + at("c/missing_0003.cbf"));
            v.settle();
            k.check({"a/smv_001.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6});
        },
        int(deadline(400)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

TEST_F(ImageValueSequences, FixTogglesKeepTheUsersValuesAndNothingElse)
{
    const fixture_frames &fx = *frames_made;
    const int port = free_port();
    ASSERT_GT(port, 0);
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), at("a/smv_001.img")},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            c.send_line("rings 5");
            v.until([] { return ring_mode == RINGS_ON && ring_resolutions[0] == 5.0; }, deadline(10));
            XtManageChild(settingWindow);
            v.until([] { return widget_shown(fixsettingstoggleButton1); }, deadline(10));
            v.settle();
            // The user fixes the distance and the beam centre.
            for (Widget t : {fixsettingstoggleButton1, fixsettingstoggleButton4}) click_widget(v, t);
            v.until([] { return distance_fixed == 1 && beam_center_fixed == 1; }, deadline(10));
            v.check(distance_fixed == 1 && beam_center_fixed == 1, "the Fix toggles did not take");
            c.send_line("load_image " + at("b/eig_master.h5"));
            // The SMV's distance and centre stay; the Eiger's wavelength and pixel size come.
            if (!shown_and_checked(
                    v, fx, "fixed, Eiger",
                    {"b/eig_master.h5", centre_from::fixed, 1000, 987, 150.0, "1000 987 1030 1065", "b"}))
                return;
            // Released: the next frame's own values.
            raise_shell_of(settingWindow);
            v.settle();
            for (Widget t : {fixsettingstoggleButton1, fixsettingstoggleButton4}) click_widget(v, t);
            v.until([] { return distance_fixed == 0 && beam_center_fixed == 0; }, deadline(10));
            v.check(distance_fixed == 0 && beam_center_fixed == 0, "the Fix toggles did not release");
            c.send_line("load_image " + at("c/pil_0001.cbf"));
            if (!shown_and_checked(
                    v, fx, "released, PILATUS",
                    {"c/pil_0001.cbf", centre_from::file, 1200, 1250, 0, "1200 1250 2463 2527", "c"}))
                return;
        },
        int(deadline(300)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

TEST_F(ImageValueSequences, GroupSumsSlabsAndTheLoadWindow)
{
    const fixture_frames &fx = *frames_made;
    const int port = free_port();
    ASSERT_GT(port, 0);
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), "-group", "2", at("a/smv_001.img")},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            c.send_line("rings 5");
            v.until([] { return ring_mode == RINGS_ON && ring_resolutions[0] == 5.0; }, deadline(10));
            {
                step_checker k{v, fx, "group of two SMV frames"};
                v.check(group_files_read == 2, "the group did not sum two frames");
                // Summed, the saturated pixels lie above the overload twice over.
                k.check({"a/smv_001.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6});
            }
            c.send_line("load_image " + at("b/eig_master.h5"));
            if (!shown_and_checked(v, fx, "Eiger in a group",
                                   {"b/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "b"}))
                return;
            c.send_line("slab 2");
            if (!shown_and_checked(v, fx, "Eiger slab 2",
                                   {"b/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "b"},
                                   "(2/3)", "slab 2 never came"))
                return;
            // The Load window: the folder and the name typed, then Enter.
            raise_window(fc_dialog);
            v.settle();
            const std::string typed = at("c/pil_0002.cbf");
            XmTextFieldSetString(fcfile_textField, const_cast<char *>(typed.c_str()));
            v.until([] { return widget_shown(fcfile_textField); }, deadline(10));
            click_widget(v, fcfile_textField, 40);
            v.key(XK_Return);
            if (!shown_and_checked(
                    v, fx, "Load window, PILATUS",
                    {"c/pil_0002.cbf", centre_from::file, 1200, 1250, 0, "1200 1250 2463 2527", "c"}))
                return;
        },
        int(deadline(400)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// A wavelength typed (without Fix) on an HDF5 master holds for its other
// slabs: the field, the readout's resolution and the rings follow it. A
// frame of another file takes its own; the master shown again after it takes
// the master's metadata.
TEST_F(ImageValueSequences, TypedWavelengthAcrossSlabsAndFiles)
{
    const fixture_frames &fx = *frames_made;
    const int port = free_port();
    ASSERT_GT(port, 0);
    const double typed = 0.8;
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), "-rings", "5", at("b/eig_master.h5")},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            if (!shown_and_checked(v, fx, "the master", {"b/eig_master.h5", centre_from::header, 0, 0, 0, "", ""}))
                return;
            XtManageChild(settingWindow);
            v.until([] { return widget_shown(wavelength_textField); }, deadline(10));
            raise_shell_of(settingWindow);
            v.settle();
            XmTextFieldSetString(wavelength_textField, const_cast<char *>(""));
            click_widget(v, wavelength_textField, 20);
            v.input().type("0.8\r");
            v.until([&] { return std::fabs(wavelength - typed) < 1e-9; }, deadline(10));
            v.check(std::fabs(wavelength - typed) < 1e-9, "the typed wavelength did not take");
            frame f = fx.frames.at("b/eig_master.h5");
            f.wavelength = typed;
            for (const char *slab : {"2", "3"}) {
                step_checker k{v, fx, std::string("slab ") + slab + " after the typed wavelength"};
                c.send_line(std::string("slab ") + slab);
                if (!wait_for_frame(v, at("b/eig_master.h5"), std::string("(") + slab + "/3)")) {
                    k.fail("the slab never came");
                    return;
                }
                v.settle();
                k.near(field_number(wavelength_textField), typed, 1e-6, "the Settings wavelength");
                double bx = 0, by = 0;
                header_centre(f, &bx, &by);
                k.check_readout(f, f.distance, bx, by);
                k.check_ring(f, f.distance, bx, by);
            }
            c.send_line("load_image " + at("a/smv_001.img"));
            if (!shown_and_checked(v, fx, "SMV after the master",
                                   {"a/smv_001.img", centre_from::header, 0, 0, 0, "", ""}))
                return;
            c.send_line("load_image " + at("b/eig_master.h5"));
            shown_and_checked(v, fx, "the master after the SMV",
                              {"b/eig_master.h5", centre_from::header, 0, 0, 0, "", ""});
        },
        int(deadline(300)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

TEST_F(ImageValueSequences, AutoloadFollowsTheStatusFile)
{
    const fixture_frames &fx = *frames_made;
    // The readout is left to the other sequences: with -autoload the image
    // window's drawing area is placed for the image's full size, largely off
    // the screen, where the pointer cannot reach it.
    const std::string status = fx.dir.file("xform.status");
    {
        std::ofstream(status) << "1 " << at("c/pil_0001.cbf") << "\n";
    }
    setenv("XFORMSTATUSFILE", status.c_str(), 1);
    const viewer_result r = run_viewer(
        x, {"-autoload", "-rings", "5"},
        [&](viewer_driver &v) {
            if (!shown_and_checked(
                    v, fx, "autoload PILATUS",
                    {"c/pil_0001.cbf", centre_from::file, 1200, 1250, 0, "1200 1250 2463 2527", "c", -1, false}))
                return;
            {
                std::ofstream(status) << "2 " << at("e/eig_master.h5") << "\n";
            }
            if (!shown_and_checked(
                    v, fx, "autoload Eiger after PILATUS",
                    {"e/eig_master.h5", centre_from::header, 0, 0, 0, "500 521 1030 1065", "e", -1, false}))
                return;
            {
                std::ofstream(status) << "3 " << at("a/smv_002.img") << "\n";
            }
            if (!shown_and_checked(
                    v, fx, "autoload SMV after Eiger",
                    {"a/smv_002.img", centre_from::header, 0, 0, 0, "1000 987 2048 2048", "a", 6, false}))
                return;
        },
        int(deadline(300)));
    unsetenv("XFORMSTATUSFILE");
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// A detector that writes its frame in place, with the status line written
// before the frame is whole: autoload tries the frame at each poll, each try
// fails, and the frame on screen keeps its pixels, size, header and maximum
// until the new one is whole; then the new one is shown. 2048 x 2048 SMV
// frames whose pixels the test writes (value(x, y) below).
TEST_F(ImageValueSequences, AutoloadOfAFrameWrittenInPlaceKeepsTheFrameOnScreen)
{
    const int side = 2048;
    auto first_value = [](int px, int py) { return 20 + (px * 3 + py * 7) % 50; };
    auto second_value = [](int px, int py) { return 999 + (px + py) % 5; };
    const std::string dir = frames_made->dir.file("growing");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string first = dir + "/g_001.img", second = dir + "/g_002.img";
    ASSERT_TRUE(
        write_smv_frame(first, side, side, "PIXEL_SIZE=0.1;\nDISTANCE=150;\nWAVELENGTH=1.0;\n", first_value));
    ASSERT_TRUE(write_smv_frame(second + ".whole", side, side, "PIXEL_SIZE=0.1;\nDISTANCE=151;\nWAVELENGTH=1.0;\n",
                                second_value));
    const std::string whole = file_text(second + ".whole");
    ASSERT_EQ(whole.size(), 512 + 2u * side * side);
    const std::string status = dir + "/xform.status";
    {
        std::ofstream(status) << "1 " << first << "\n";
    }
    setenv("XFORMSTATUSFILE", status.c_str(), 1);

    // Pixels of the frame shown, sampled over the whole frame (every part of
    // a cut read included), against the values written.
    auto frame_holds = [&](const std::function<int(int, int)> &value) {
        if (!marimage.data || image_width != side || image_height != side) return false;
        for (size_t i = 0; i < size_t(side) * side; i += 4099) {
            if (marimage.data[i] != value(int(i % side), int(i / side))) return false;
        }
        return true;
    };
    const viewer_result r = run_viewer(
        x, {"-autoload"},
        [&](viewer_driver &v) {
            if (!wait_for_frame(v, first)) {
                v.check(false, "the first frame never came");
                return;
            }
            v.settle();
            v.check(frame_holds(first_value), "the first frame's pixels");
            const std::string header = saved_header_text;
            const int maximum = data_max;
            // Half the frame written, then the status line.
            {
                std::ofstream out(second, std::ios::binary);
                out << whole.substr(0, 512 + size_t(side) * side);
            }
            {
                std::ofstream(status) << "2 " << second << "\n";
            }
            // Two tries of the growing frame, each a failed read.
            for (int attempt = 0; attempt < 2; attempt++) {
                const unsigned long before = frame_reads;
                if (!v.until([&] { return frame_reads >= before + 2 && current_image.settled; }, deadline(30))) {
                    v.check(false, "autoload never tried the growing frame");
                    return;
                }
                v.settle();
                v.check(std::string(image_file_name) == first, "the first frame stays named");
                v.check(frame_holds(first_value), "a failed try leaves the first frame's pixels");
                v.check(std::string(saved_header_text) == header, "a failed try leaves the first frame's header");
                v.check(marimage.total_pixels_x == side && marimage.total_pixels_y == side,
                        "a failed try leaves the first frame's size");
                v.check(data_max == maximum, "a failed try leaves the first frame's maximum");
            }
            // The rest written: the next poll shows the new frame.
            {
                std::ofstream out(second, std::ios::binary | std::ios::app);
                out << whole.substr(512 + size_t(side) * side);
            }
            if (!wait_for_frame(v, second)) {
                v.check(false, "the whole frame never came");
                return;
            }
            v.settle();
            v.check(frame_holds(second_value), "the whole frame's pixels");
            v.check(std::string(saved_header_text).find("DISTANCE=151;") != std::string::npos,
                    "the whole frame's header");
        },
        int(deadline(120)));
    unsetenv("XFORMSTATUSFILE");
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

}  // namespace test_image_values_sequences
