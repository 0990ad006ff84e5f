// The windows follow the frame on the screen through sequences of loads at
// real detector sizes, the way a beamline user works: autoload of frames of
// three sizes (each frame whole and centred in the window, a pan kept from
// frame to frame of one size), the Magnify window after next, previous and a
// remote load, the Info window's listing after an HDF5 read that failed, and
// stepping and the movie over an HDF5 stack with a damaged frame. The frames
// come from scripts/make-following-frames.py; what is expected is computed
// here from the numbers it writes into them, never by the viewer's code.
// Every wait is bounded by a deadline scaled by VESK_TEST_TIMEOUT_FACTOR.
#include "generated_fixtures.h"
#include "socket_client.h"
#include "viewer_session.h"

#include "app/load_sequence.h"
#include "app/messages.h"
#include "common/modes.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"
#include "windows/info_window.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/List.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test_frames_followed {

namespace {

// The suite's frames, written once for all its cases (none when that failed).
scratch_dir frames_dir(scratch_dir::none);

// The stack's frame k (0-based) at (x, y), as the fixture script writes it.
int32_t stack_value(int x, int y, int k) { return 100 + (x + 3 * y + 37 * k) % 500; }

bool managed(Widget w) { return w && XtIsManaged(w); }

std::string title() { return main_window_title; }

// Where the frame lies in the image window as the screen shows it: the
// columns and rows of which more than a tenth are not in the background's
// colour (the readout's text and the beam-centre mark are thinner), and how
// many such pixels there are.
struct seen_frame {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    long count = 0;
};

seen_frame frame_on_screen(viewer_driver &v, int *width, int *height)
{
    raise_shell_of(imageWindow);
    v.settle();
    Window root;
    int x, y;
    unsigned int w, h, border, d;
    XGetGeometry(display, XtWindow(imageWindow), &root, &x, &y, &w, &h, &border, &d);
    *width = int(w);
    *height = int(h);
    const std::vector<unsigned long> pixels = v.grab(XtWindow(imageWindow), int(w), int(h));
    seen_frame f;
    if (pixels.size() != size_t(w) * h) return f;
    std::vector<long> columns(w, 0), rows(h, 0);
    const unsigned long background = colors[0].pixel;
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++)
            if (pixels[size_t(j) * w + i] != background) {
                f.count++;
                columns[i]++;
                rows[j]++;
            }
    auto first = [](const std::vector<long> &counts, long over) {
        for (size_t k = 0; k < counts.size(); k++)
            if (counts[k] > over) return int(k);
        return -1;
    };
    auto last = [](const std::vector<long> &counts, long over) {
        for (size_t k = counts.size(); k-- > 0;)
            if (counts[k] > over) return int(k);
        return -1;
    };
    f.x0 = first(columns, long(h) / 10);
    f.x1 = last(columns, long(h) / 10);
    f.y0 = first(rows, long(w) / 10);
    f.y1 = last(rows, long(w) / 10);
    return f;
}

struct FramesFollowed : testing::TestWithParam<int> {
    static void SetUpTestSuite()
    {
        frames_dir = generated::linked_scratch(generated::shared_fixtures("followed", "make-following-frames.py"));
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    xvfb_server x;
    void SetUp() override
    {
        ASSERT_TRUE(frames_dir) << "the frames could not be made";
        std::string why;
        ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, GetParam())) << why;
    }
    std::string at(const std::string &relative) { return frames_dir.file(relative); }
};

// Frames of three sizes by autoload: each is fitted whole into the window
// and centred there, as a frame named on the command line is; a pan made on
// a frame stays for the next frame of the same size.
TEST_P(FramesFollowed, AutoloadShowsFramesOfEverySizeWhole)
{
    const std::string status = frames_dir.file("status_" + std::to_string(GetParam()));
    {
        std::ofstream(status) << "1 " << at("sizes/pil_0001.cbf") << "\n";
    }
    setenv("XFORMSTATUSFILE", status.c_str(), 1);
    struct step {
        std::string frame;
        int width, height;
        bool keeps_pan;  // shown where the user panned the frame before, of the same size
    };
    const std::vector<step> steps = {
        {"sizes/pil_0001.cbf", 2463, 2527, false}, {"sizes/small_001.img", 1024, 1024, false},
        {"sizes/big_001.img", 4150, 4371, false},  {"sizes/small_001.img", 1024, 1024, false},
        {"sizes/small_002.img", 1024, 1024, true}, {"sizes/pil_0001.cbf", 2463, 2527, false},
    };
    const viewer_result r = run_viewer(
        x, {"-autoload"},
        [&](viewer_driver &v) {
            int count = 1;
            seen_frame panned;
            for (size_t i = 0; i < steps.size(); i++) {
                const step &s = steps[i];
                const std::string path = at(s.frame);
                if (i > 0) std::ofstream(status) << ++count << " " << path << "\n";
                const bool came = v.until(
                    [&] { return std::string(image_file_name) == path && current_image.settled && image_shown; },
                    scaled_seconds(30));
                v.check(came, s.frame + " was never shown");
                if (!came) return;
                v.settle();
                int ww = 0, wh = 0;
                const seen_frame f = frame_on_screen(v, &ww, &wh);
                std::ostringstream seen;
                seen << s.frame << " (step " << i << "): seen at " << f.x0 << "," << f.y0 << " to " << f.x1 << ","
                     << f.y1 << " (" << f.count << " pixels) in " << ww << " x " << wh;
                const int fw = f.x1 - f.x0 + 1, fh = f.y1 - f.y0 + 1;
                if (s.keeps_pan) {
                    v.check(f.x0 == panned.x0 && f.y0 == panned.y0 && f.x1 == panned.x1 && f.y1 == panned.y1,
                            seen.str() + ", expected where the frame before was panned to");
                } else {
                    // Fitted whole: inside the window, centred, as wide or as
                    // high as the window, in the frame's proportions.
                    v.check(f.x1 >= 0 && f.x0 >= 0 && f.y0 >= 0 && f.x1 < ww && f.y1 < wh,
                            seen.str() + ": not inside");
                    v.check(std::abs(f.x0 - (ww - 1 - f.x1)) <= 3 && std::abs(f.y0 - (wh - 1 - f.y1)) <= 3,
                            seen.str() + ": not centred");
                    v.check(fw >= ww - 6 || fh >= wh - 6, seen.str() + ": not fitted to the window");
                    v.check(std::abs(double(fw) / fh - double(s.width) / s.height) < 0.01,
                            seen.str() + ": not in the frame's proportions");
                }
                v.check(f.count > long(fw) * fh / 2, seen.str() + ": mostly blank");
                // The user pans this frame with button 2; the pan stays for
                // the next frame of this size.
                if (i == 3) {
                    v.drag(image_xwindow, 300 - drawing_area_x, 300 - drawing_area_y, 320 - drawing_area_x,
                           315 - drawing_area_y, 2, 2);
                    v.settle();
                    panned = frame_on_screen(v, &ww, &wh);
                    v.check(panned.x0 > f.x0 && panned.y0 > f.y0, seen.str() + ": the pan did not move it");
                }
            }
        },
        int(scaled_seconds(240)));
    unsetenv("XFORMSTATUSFILE");
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// The Magnify window shows the frame on screen after every load, in either
// mode: what it shows right after the load is what a new press of button 3
// at the same point draws, and it changed with the frame.
TEST_P(FramesFollowed, MagnifyFollowsEveryLoad)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string stack = at("stack/stack_001.h5");
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), stack},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            // Button 3 in the middle of the image shows the Magnify window.
            raise_shell_of(imageWindow);
            v.settle();
            v.click(image_xwindow, image_offset_x + shown_width / 2, image_offset_y + shown_height / 2, 3);
            v.until([] { return managed(magnifyWindow); }, scaled_seconds(10));
            v.check(managed(magnifyWindow), "button 3 did not show the Magnify window");
            if (!v.failures.empty()) return;
            raise_window(fc_dialog);
            v.until([] { return managed(fc_dialog); }, scaled_seconds(10));
            click_widget(v, allslabstoggleButton);
            v.until([] { return increment_slabs == 1; }, scaled_seconds(10));
            v.check(increment_slabs == 1, "+Slabs did not take");
            Window mag = XtWindow(magnify_drawingArea);
            Dimension mw = 0, mh = 0;
            XtVaGetValues(magnify_drawingArea, XmNwidth, &mw, XmNheight, &mh, nullptr);
            struct step {
                const char *mode;   // the Control window's Magnify toggle
                const char *what;   // next, previous, or a frame to load_image
                std::string title;  // the title part that shows the frame came
            };
            const std::string small = at("sizes/small_001.img");
            const std::vector<step> steps = {
                {"toggle_values", "next", stack + " (2/5)"}, {"toggle_values", "previous", stack + " (1/5)"},
                {"toggle_pixels", "next", stack + " (2/5)"}, {"toggle_pixels", "load", small},
                {"toggle_values", "load", stack + " ("},  // the frames the Load window names
            };
            for (const step &s : steps) {
                Widget toggle = XtNameToWidget(controlWindow, (std::string("*") + s.mode).c_str());
                v.check(toggle != nullptr, std::string("no toggle ") + s.mode);
                if (!toggle) return;
                click_widget(v, toggle);
                v.settle();
                raise_shell_of(magnifyWindow);
                v.settle();
                const std::vector<unsigned long> before = v.grab(mag, mw, mh);
                const std::string what = s.what;
                if (what == "next")
                    click_widget(v, XtNameToWidget(fc_dialog, "*pushButton82"), 4);
                else if (what == "previous")
                    click_widget(v, XtNameToWidget(fc_dialog, "*pushButton81"), 4);
                else
                    c.send_line("load_image " + std::string(s.title == small ? small : stack));
                const bool came =
                    v.until([&] { return current_image.settled && title().rfind("Vesk - " + s.title, 0) == 0; },
                            scaled_seconds(30));
                v.check(came, std::string(s.what) + " to " + s.title + " never came (title " + title() + ")");
                if (!came) return;
                v.settle();
                raise_shell_of(magnifyWindow);
                v.settle();
                const std::vector<unsigned long> after = v.grab(mag, mw, mh);
                draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
                v.settle();
                const std::vector<unsigned long> redrawn = v.grab(mag, mw, mh);
                v.check(!after.empty() && after == redrawn,
                        std::string(s.mode) + ", " + s.what + " to " + s.title +
                            ": the Magnify window does not show the new frame");
                v.check(after != before, std::string(s.mode) + ", " + s.what + " to " + s.title +
                                             ": the Magnify window did not change with the frame");
            }
        },
        int(scaled_seconds(240)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// The lines of the Info window's list.
std::vector<std::string> info_items()
{
    std::vector<std::string> out;
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(infolist, XmNitems, &items, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; i++) {
        char *text = xmstring_first_line(items[i]);
        out.push_back(text ? text : "");
        XtFree(text);
    }
    return out;
}

bool listed(const std::vector<std::string> &items, const std::string &start)
{
    for (const std::string &s : items)
        if (s.compare(0, start.size(), start) == 0) return true;
    return false;
}

// After an HDF5 read that failed, the Info window lists the file's objects,
// so that another data set can be picked there; the frame on screen stays.
TEST_P(FramesFollowed, InfoListsTheFileOfAFailedRead)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string small = at("sizes/small_001.img");
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), small},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            struct step {
                std::string file;
                std::vector<std::string> lines;  // listing lines expected, by their start
            };
            const std::vector<step> steps = {
                {"cube/cube.h5", {"/a_cube5 =", "/b_image ="}},
                {"cut/cut_master.h5", {"/entry/data/data_000001 ->"}},
            };
            for (const step &s : steps) {
                c.send_line("load_image " + at(s.file));
                const bool shown =
                    v.until([] { return managed(infoWindow) && managed(infolist); }, scaled_seconds(30));
                v.settle();
                const std::vector<std::string> items = info_items();
                std::string all;
                for (const std::string &i : items) all += "  " + i + "\n";
                v.check(shown, s.file + ": the Info window did not show its list");
                for (const std::string &line : s.lines)
                    v.check(listed(items, line), s.file + ": the Info list lacks " + line + ", it holds:\n" + all);
                v.check(title() == "Vesk - " + small, s.file + ": the title changed to " + title());
                v.check(image_width == 1024 && image_height == 1024, s.file + ": the frame on screen changed");
                XtUnmanageChild(infoWindow);
                v.settle();
                if (s.file == "cube/cube.h5") {
                    // The user picks the good data set in the list.
                    c.send_line("load_image " + at(s.file));
                    v.until([] { return managed(infoWindow); }, scaled_seconds(30));
                    v.settle();
                    const std::vector<std::string> again = info_items();
                    int position = 0;
                    for (size_t i = 0; i < again.size(); i++)
                        if (again[i].compare(0, 10, "/b_image =") == 0) position = int(i) + 1;
                    v.check(position > 0, "no /b_image line to pick");
                    if (position == 0) return;
                    XmListSetPos(infolist, position);
                    v.settle();
                    XmListCallbackStruct pick = {};
                    XmStringTable list_items = nullptr;
                    XtVaGetValues(infolist, XmNitems, &list_items, nullptr);
                    pick.reason = XmCR_DEFAULT_ACTION;
                    pick.item = list_items[position - 1];
                    pick.item_position = position;
                    XtCallCallbacks(infolist, XmNdefaultActionCallback, &pick);
                    const bool came =
                        v.until([] { return current_image.settled && image_width == 640 && image_height == 480; },
                                scaled_seconds(30));
                    v.check(came, "the picked data set was not shown");
                    if (!came) return;
                    bool same = true;
                    for (int y = 0; y < 480; y += 7)
                        for (int xx = 0; xx < 640; xx += 5)
                            same = same && marimage.data[y * 640 + xx] == 7 * xx + 3 * y + 11;
                    v.check(same, "the picked data set's values are not the file's");
                    XtUnmanageChild(infoWindow);
                    c.send_line("load_image " + small);
                    v.until([&] { return title() == "Vesk - " + small && current_image.settled; },
                            scaled_seconds(30));
                }
            }
        },
        int(scaled_seconds(240)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
}

// Stepping with +Slabs through a stack whose third frame is damaged: the
// failed step names the frame, the frame on screen and its title stay, and
// the next step goes on from the damaged frame; the movie plays past it.
TEST_P(FramesFollowed, SteppingAndTheMovieGoPastADamagedFrame)
{
    const std::string stack = at("stack/stack_001.h5");
    const viewer_result r = run_viewer(
        x, {stack},
        [&](viewer_driver &v) {
            v.check(title() == "Vesk - " + stack + " (1/5)", "the first title is " + title());
            raise_window(fc_dialog);
            v.until([] { return managed(fc_dialog); }, scaled_seconds(10));
            click_widget(v, allslabstoggleButton);
            v.until([] { return increment_slabs == 1; }, scaled_seconds(10));
            Widget next = XtNameToWidget(fc_dialog, "*pushButton82");
            Widget previous = XtNameToWidget(fc_dialog, "*pushButton81");
            struct step {
                Widget button;
                int shown;       // the frame on screen after the step, 1-based
                int slab_field;  // the Slab field after it
                bool fails;      // the step names the damaged frame
            };
            const std::vector<step> steps = {
                {next, 2, 2, false},     {next, 2, 3, true},     {next, 4, 4, false},     {next, 5, 5, false},
                {previous, 4, 4, false}, {previous, 4, 3, true}, {previous, 2, 2, false},
            };
            int number = 0;
            for (const step &s : steps) {
                number++;
                const std::string name = "step " + std::to_string(number);
                click_widget(v, s.button, 4);
                const std::string want = "Vesk - " + stack + " (" + std::to_string(s.shown) + "/5)";
                const std::string slab = std::to_string(s.slab_field);
                v.until(
                    [&] {
                        char *t = XmTextFieldGetString(fcslab_textField);
                        const bool ok = t && slab == t;
                        XtFree(t);
                        return ok && title() == want && current_image.settled;
                    },
                    scaled_seconds(30));
                v.settle();
                char *t = XmTextFieldGetString(fcslab_textField);
                v.check(t && slab == t, name + ": the Slab field shows " + (t ? t : "") + ", expected " + slab);
                XtFree(t);
                v.check(title() == want, name + ": the title is " + title() + ", expected " + want);
                bool same = image_width == 2463 && image_height == 2527;
                for (int y = 0; same && y < 2527; y += 101)
                    for (int xx = 0; xx < 2463; xx += 97)
                        same = same && marimage.data[y * 2463 + xx] == stack_value(xx, y, s.shown - 1);
                v.check(same, name + ": the values on screen are not those of frame " + std::to_string(s.shown));
            }
            // The movie from the first frame plays to the last, past the damaged one.
            XmTextFieldSetString(fcslab_textField, const_cast<char *>("1"));
            load_file_activateCb(nullptr, nullptr, nullptr);
            v.check(title() == "Vesk - " + stack + " (1/5)", "the first frame did not load again: " + title());
            click_widget(v, movie_pushButton, 4);
            const bool ended = v.until([] { return movie_forward_running == 0; }, scaled_seconds(60));
            v.check(ended, "the movie did not end");
            v.check(title() == "Vesk - " + stack + " (5/5)", "the movie ended at " + title());
            // The message area names the damaged frame at each failed step,
            // and holds no reader's diagnostic before it.
            char *area = XmTextGetString(textwindow);
            const std::string messages = area ? area : "";
            XtFree(area);
            const std::string shown_tail = messages.substr(messages.size() > 1500 ? messages.size() - 1500 : 0);
            size_t named_there = 0;
            for (size_t p = messages.find("Frame 3 of 5 could not be read: " + stack); p != std::string::npos;
                 p = messages.find("Frame 3 of 5 could not be read: " + stack, p + 1))
                named_there++;
            v.check(named_there == 3, "the message area names the damaged frame " + std::to_string(named_there) +
                                          " times, expected 3:\n" + shown_tail);
            v.check(messages.find("read error -1 on") == std::string::npos,
                    "the message area holds a reader's diagnostic:\n" + shown_tail);
        },
        int(scaled_seconds(240)));
    EXPECT_TRUE(r.finished) << r.err;
    EXPECT_EQ(r.report, "") << r.err.substr(0, 4000);
    size_t named = 0;
    for (size_t p = r.err.find("Frame 3 of 5 could not be read: " + stack); p != std::string::npos;
         p = r.err.find("Frame 3 of 5 could not be read: " + stack, p + 1))
        named++;
    // Two failed steps and the movie's pass.
    EXPECT_EQ(named, 3u) << r.err.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Depths, FramesFollowed, testing::Values(24, 8),
                         [](const testing::TestParamInfo<int> &i) { return "depth" + std::to_string(i.param); });

}  // namespace

}  // namespace test_frames_followed
