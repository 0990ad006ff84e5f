// Beamline software drives a viewer that follows a collection with
// -autoload: the remote commands that reload (slab, slabs, group,
// contrast_min, contrast_max) act on the frame on screen, whether autoload
// showed an SMV or a master of several frames, also after autoload replaced
// a master a script had loaded; a master whose data file has not come
// (behind an external link, or as a virtual data set) is tried at every poll
// while the Info window comes forward once only, and shown once the data
// file arrives; a
// folder named by the status file is said once. And the messages of
// stepping: a +Slabs step from the missing next name of a series names that
// file, and a good file with fewer frames than asked for says why in the
// message area. Frames of scripts/make-following-frames.py; what is expected
// comes from the numbers it writes into them. Every wait is bounded by a
// deadline scaled by VESK_TEST_TIMEOUT_FACTOR.
#include "generated_fixtures.h"
#include "socket_client.h"
#include "viewer_session.h"

#include "app/autoload.h"
#include "app/load_sequence.h"
#include "app/messages.h"
#include "windows/info_window.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/List.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test_autoload_remote {

namespace {

scratch_dir frames_dir(scratch_dir::none);

// Frame k (0-based) of the masters and stacks at (x, y), as the script writes it.
int32_t frame_value(int x, int y, int k) { return 100 + (x + 3 * y + 37 * k) % 500; }
constexpr int MASTER_W = 256, MASTER_H = 192;

std::string title() { return main_window_title; }

bool managed(Widget w) { return w && XtIsManaged(w); }

// Whether the image holds frames first .. first + count - 1 of a master, summed.
bool shows_frames(int first, int count)
{
    if (image_width != MASTER_W || image_height != MASTER_H || !marimage.data) return false;
    for (int y = 0; y < MASTER_H; y += 7)
        for (int x = 0; x < MASTER_W; x += 5) {
            int32_t want = 0;
            for (int k = first; k < first + count; k++) want += frame_value(x, y, k);
            if (marimage.data[y * MASTER_W + x] != want) return false;
        }
    return true;
}

int successful_reads = 0;
void count_read() { successful_reads++; }

struct AutoloadRemote : testing::Test {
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
        ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) << why;
    }
    std::string at(const std::string &relative) { return frames_dir.file(relative); }
};

// What the viewer should show after a command: the title, the frames on
// screen (first, count; 0 frames: an SMV of 1024 x 1024), and the Load
// window's directory, file, Slab and Slabs fields (an empty one is not checked).
struct shown {
    std::string title;
    int first = 0, count = 0;
    std::string dir, file, slab, slabs;
};

// Counts the Info window's activation requests (raise_window asks the window
// manager for the active window with a client message to the root window),
// seen by a client of the test's own.
struct activation_counter {
    Display *own = nullptr;
    Atom active = 0;
    bool open(const char *display_name)
    {
        own = XOpenDisplay(display_name);
        if (!own) return false;
        active = XInternAtom(own, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(own, DefaultRootWindow(own), SubstructureNotifyMask);
        XSync(own, False);
        return true;
    }
    int count(Window w)
    {
        int n = 0;
        XSync(own, False);
        while (XPending(own)) {
            XEvent e;
            XNextEvent(own, &e);
            if (e.type == ClientMessage && e.xclient.message_type == active && e.xclient.window == w) n++;
        }
        return n;
    }
    ~activation_counter()
    {
        if (own) XCloseDisplay(own);
    }
};

TEST_F(AutoloadRemote, CommandsActOnTheFrameOnScreen)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string status = frames_dir.file("status_remote");
    const std::string sizes = at("sizes"), masters = at("masters");
    const std::string small1 = sizes + "/small_001.img", small2 = sizes + "/small_002.img";
    const std::string master = masters + "/e9m_01_master.h5", gone = masters + "/gone_master.h5",
                      gone_vds = masters + "/gone_vds_master.h5";
    {
        std::ofstream(status) << "1 " << small1 << "\n";
    }
    setenv("XFORMSTATUSFILE", status.c_str(), 1);
    const std::string display_name = x.display_name;
    const viewer_result r = run_viewer(
        x, {"-autoload", "-socket", std::to_string(port)},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            after_successful_read = count_read;
            int counter = 1;
            auto autoload = [&](const std::string &path) {
                std::ofstream(status) << ++counter << " " << path << "\n";
            };
            auto came = [&](const std::string &path) {
                const bool ok = v.until(
                    [&] { return std::string(image_file_name) == path && current_image.settled && image_shown; },
                    scaled_seconds(30));
                v.check(ok, path + " was never shown by autoload");
                return ok;
            };
            // Lines of one client are run in order: a stride sent after a
            // command shows that the command has been run.
            int stride = 1;
            auto run = [&](const std::string &command) {
                c.send_line(command);
                c.send_line("stride " + std::to_string(++stride));
                const bool done = v.until([&] { return frame_stride == stride; }, scaled_seconds(30));
                v.check(done, command + ": never run");
                v.settle();
            };
            auto expect = [&](const std::string &what, const shown &s) {
                v.check(title() == s.title, what + ": the title is " + title() + ", expected " + s.title);
                if (s.count == 0)
                    v.check(image_width == 1024 && image_height == 1024, what + ": the SMV is not on screen");
                else
                    v.check(shows_frames(s.first, s.count), what + ": the values are not those of frames " +
                                                                std::to_string(s.first + 1) + " to " +
                                                                std::to_string(s.first + s.count));
                const std::string fields[4][3] = {{"directory", field_text(fcdir_textField), s.dir},
                                                  {"file", field_text(fcfile_textField), s.file},
                                                  {"Slab", field_text(fcslab_textField), s.slab},
                                                  {"Slabs", field_text(slabs_textField), s.slabs}};
                for (const auto &f : fields)
                    v.check(f[2].empty() || f[1] == f[2],
                            what + ": the Load window's " + f[0] + " field shows " + f[1] + ", expected " + f[2]);
                v.check(!managed(fc_dialog), what + ": the Load window came forward");
            };
            // Each command reloads the frame on screen once.
            auto command = [&](const std::string &line, const shown &s) {
                const int before = successful_reads;
                run(line);
                v.check(successful_reads == before + 1,
                        line + ": " + std::to_string(successful_reads - before) + " reads, expected one");
                expect(line, s);
            };

            // An SMV shown by autoload.
            if (!came(small1)) return;
            const std::string smv_title = "Vesk - " + small1;
            const shown smv = {smv_title, 0, 0, sizes, "small_001.img", "1", "1"};
            expect("the autoloaded SMV", smv);
            // The frame asked with "slab" stays asked while the SMV, of one
            // image, is shown: the Slab field keeps it (a thickness is
            // lowered to the SMV's one image).
            shown smv_slab_3 = smv;
            smv_slab_3.slab = "3";
            for (const char *line : {"slab 3", "slabs 2", "group 1", "contrast_min 10", "contrast_max 50"})
                command(line, smv_slab_3);
            v.check(contrast_min == 10 && contrast_max == 50 && field_text(cmax_textField) == "50",
                    "the contrast asked for is not the one in force");

            // A master of six frames shown by autoload, from the frame asked.
            autoload(master);
            if (!came(master)) return;
            const std::string three = "Vesk - " + master + " (3/6)", pair = "Vesk - " + master + " ( [3-4]/6)";
            expect("the autoloaded master", {three, 2, 1, masters, "e9m_01_master.h5", "3", "1"});
            command("slab 3", {three, 2, 1, masters, "e9m_01_master.h5", "3", "1"});
            command("slabs 2", {pair, 2, 2, masters, "e9m_01_master.h5", "3", "2"});
            command("group 1", {pair, 2, 2, masters, "e9m_01_master.h5", "3", "2"});
            command("contrast_min 10", {pair, 2, 2, masters, "e9m_01_master.h5", "3", "2"});
            command("contrast_max 50", {pair, 2, 2, masters, "e9m_01_master.h5", "3", "2"});
            command("slabs 1", {three, 2, 1, masters, "e9m_01_master.h5", "3", "1"});

            // A script loads the master and picks a frame; autoload then
            // shows the next SMV; "slab" acts on the SMV, the file on screen.
            command("load_image " + master, {three, 2, 1, masters, "e9m_01_master.h5", "3", "1"});
            command("slab 5", {"Vesk - " + master + " (5/6)", 4, 1, masters, "e9m_01_master.h5", "5", "1"});
            autoload(small2);
            if (!came(small2)) return;
            const shown smv2 = {"Vesk - " + small2, 0, 0, sizes, "small_002.img", "3", "1"};
            // (The Slab field keeps the master's frame until a command sets it.)
            expect("the SMV after the master", {smv2.title, 0, 0, sizes, "small_002.img", "", "1"});
            command("slab 3", smv2);
            // The user names the master in the Load window while the SMV is
            // on screen: "slab" picks its frames; one past its six is refused
            // with the reason, and frame 4 stays on screen.
            XmTextFieldSetString(fcdir_textField, const_cast<char *>(masters.c_str()));
            XmTextFieldSetString(fcfile_textField, const_cast<char *>("e9m_01_master.h5"));
            const shown fourth = {"Vesk - " + master + " (4/6)", 3, 1, masters, "e9m_01_master.h5", "4", "1"};
            command("slab 4", fourth);
            {
                const int before = successful_reads;
                const std::string why = "WARNING: Bad slab value. Range is 1 - 6";
                const size_t said = occurrences(message_area(), why);
                run("slab 9");
                v.check(successful_reads == before, "slab 9: a frame was read");
                v.check(occurrences(message_area(), why) == said + 1,
                        "slab 9: the message area does not say why:\n" + tail(message_area()));
                // The frame on screen stays, the frame asked stays asked:
                // the Slab field shows it, and "slabs 2" is refused with it.
                shown asked = fourth;
                asked.slab = "9";
                expect("slab 9", asked);
                run("slabs 2");
                v.check(successful_reads == before, "slabs 2 after slab 9: a frame was read");
                asked.slabs = "2";
                expect("slabs 2 after slab 9", asked);
            }
            // "slab 1" completes the ask: frames 1 and 2; "slab 4" and
            // "slabs 1" then show frame 4 again.
            command("slab 1", {"Vesk - " + master + " ( [1-2]/6)", 0, 2, masters, "e9m_01_master.h5", "1", "2"});
            command("slab 4", {"Vesk - " + master + " ( [4-5]/6)", 3, 2, masters, "e9m_01_master.h5", "4", "2"});
            command("slabs 1", fourth);

            // A master whose data file has not come, behind an external
            // link and as a virtual data set: tried at every poll, the Info
            // window lists it, and comes forward at the first try only;
            // once its data file arrives, the next poll shows its frames.
            activation_counter watcher;
            if (!watcher.open(display_name.c_str())) {
                v.check(false, "no connection of the test's own to the X server");
                return;
            }
            Window info_shell = XtWindow(XtParent(infoWindow));
            int activations = 0;
            auto polls = [&](int n) {
                for (int i = 0; i < n; i++) {
                    xform_count = INT_MIN;  // each poll reads the counter again
                    const bool polled = v.until([&] { return xform_count == counter; }, scaled_seconds(15));
                    v.check(polled, "autoload did not poll");
                    if (!polled) return;
                    v.settle();
                    activations += watcher.count(info_shell);
                }
            };
            struct awaited {
                std::string master, data, listed, not_listed;
            };
            const awaited rows[] = {
                {gone, "gone_data_000001.h5", "/entry/data/data_000001 ->", ""},
                {gone_vds, "gone_vds_data_000001.h5", "/entry/data/data", "/entry/data/data_000001"},
            };
            shown before = {"Vesk - " + master + " (4/6)", 3, 1, masters, "e9m_01_master.h5", "4", "1"};
            for (const awaited &row : rows) {
                constexpr int GONE_POLLS = 5;
                watcher.count(info_shell);  // what came before the row
                activations = 0;
                autoload(row.master);
                // A try that fails slowly (a loaded machine) makes the next
                // poll wait instead; the viewer says so in its debug lines,
                // which count as that poll's turn.
                debug_mode = 1;
                polls(GONE_POLLS);
                debug_mode = 0;
                activations += watcher.count(info_shell);
                v.check(activations == 1, row.master + ": the Info window was made the active window " +
                                              std::to_string(activations) + " times over " +
                                              std::to_string(GONE_POLLS) + " polls, expected once");
                v.check(managed(infoWindow), row.master + ": the Info window does not show the master's listing");
                XmStringTable items = nullptr;
                int count = 0;
                XtVaGetValues(infolist, XmNitems, &items, XmNitemCount, &count, nullptr);
                std::string listing;
                for (int i = 0; i < count; i++) {
                    char *text = xmstring_first_line(items[i]);
                    listing += std::string(text ? text : "") + "\n";
                    XtFree(text);
                }
                v.check(listing.find(row.listed) != std::string::npos &&
                            (row.not_listed.empty() || listing.find(row.not_listed) == std::string::npos),
                        row.master + ": the Info window lacks the master's " + row.listed + ", it lists:\n" +
                            listing);
                expect(row.master + " without data", before);
                // The data file arrives whole (written aside, then named).
                const std::string part = masters + "/" + row.data + ".part";
                {
                    std::ifstream from(masters + "/e9m_01_data_000001.h5", std::ios::binary);
                    std::ofstream to(part, std::ios::binary);
                    to << from.rdbuf();
                }
                v.check(rename(part.c_str(), (masters + "/" + row.data).c_str()) == 0, "cannot name " + row.data);
                if (!came(row.master)) return;
                // (The frame in force, the fourth, is the one shown.)
                before = {"Vesk - " + row.master + " (4/6)",     3,  1, masters,
                          row.master.substr(masters.size() + 1), "", ""};
                expect(row.master + " once its data file came", before);
            }

            // A folder: said once, by the first try's load (the Load window
            // comes forward, or a message); the polls after it, with the
            // window closed again, say nothing more.
            autoload(masters);
            polls(1);
            if (managed(fc_dialog)) XtUnmanageChild(fc_dialog);
            polls(2);
            v.check(!managed(fc_dialog), "a folder in the status file brought the Load window forward again");
        },
        int(scaled_seconds(300)));
    unsetenv("XFORMSTATUSFILE");
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
    // Every poll tried the master again, or waited after a try that failed
    // slowly; the folder was said at most once (the first try may bring the
    // Load window forward instead).
    for (const std::string &m : {gone, gone_vds}) {
        const size_t tried = occurrences(r.err, "Auto Loading: " + m + "\n");
        const size_t waited = occurrences(r.err, "autoload: " + m + " failed slowly before: not tried now\n");
        EXPECT_GE(tried, 1u) << r.err.substr(0, 4000);
        EXPECT_GE(tried + waited, 5u) << r.err.substr(0, 4000);
    }
    EXPECT_LE(occurrences(r.err, masters + " is a directory"), 1u) << r.err.substr(0, 8000);
}

// After a file step past the end of a series the file field holds the
// missing next name; a +Slabs step then tries frame 2 of that name, says so,
// and leaves frame 1 of the file on screen and the Slab field as they were.
// A good file with fewer frames than the Slab field asks for says why in
// the message area.
TEST_F(AutoloadRemote, SteppingMessagesNameWhatWasTried)
{
    const std::string series = at("series"), st8 = series + "/st8.h5", st9 = series + "/st9.h5";
    const std::string two = at("masters/two.h5");
    const viewer_result r = run_viewer(
        x, {st8},
        [&](viewer_driver &v) {
            auto expect_shown = [&](const std::string &what, int frame) {
                const std::string want = "Vesk - " + st8 + " (" + std::to_string(frame) + "/8)";
                v.check(title() == want, what + ": the title is " + title() + ", expected " + want);
                v.check(shows_frames(frame - 1, 1),
                        what + ": the values are not those of frame " + std::to_string(frame));
            };
            expect_shown("at the start", 1);
            raise_window(fc_dialog);
            v.until([] { return managed(fc_dialog); }, scaled_seconds(10));
            Widget next = XtNameToWidget(fc_dialog, "*pushButton82");
            v.check(next != nullptr, "no next button");
            if (!next) return;
            // A file step: the folder holds no other file, the series' next
            // name is missing.
            click_widget(v, next, 4);
            v.until([] { return field_text(fcfile_textField) == "st9.h5"; }, scaled_seconds(10));
            v.check(field_text(fcfile_textField) == "st9.h5",
                    "the file field shows " + field_text(fcfile_textField));
            expect_shown("after the file step", 1);
            // +Slabs on, and a step to the next frames.
            click_widget(v, allslabstoggleButton, 6);
            v.until([] { return increment_slabs == 1; }, scaled_seconds(10));
            v.check(increment_slabs == 1, "+Slabs did not take");
            const size_t stale_before = occurrences(message_area(), "of 8 could not be read");
            for (int i = 1; i <= 2; i++) {
                click_widget(v, next, 4);
                v.until([&] { return occurrences(message_area(), "could not be read: " + st9) >= size_t(i); },
                        scaled_seconds(10));
                const std::string area = message_area();
                const std::string step = "+Slabs step " + std::to_string(i);
                v.check(occurrences(area, "Frame 2 could not be read: " + st9) == size_t(i),
                        step + ": the message area does not name frame 2 of " + st9 + ":\n" + tail(area));
                v.check(occurrences(area, "of 8 could not be read") == stale_before,
                        step + ": a message names the good file on screen:\n" + tail(area));
                v.check(field_text(fcslab_textField) == "1",
                        step + ": the Slab field moved to " + field_text(fcslab_textField));
                expect_shown(step, 1);
            }

            // Frame 5 of the eight; then a good file of two frames.
            XmTextFieldSetString(fcfile_textField, const_cast<char *>("st8.h5"));
            XmTextFieldSetString(fcslab_textField, const_cast<char *>("5"));
            load_file_activateCb(nullptr, nullptr, nullptr);
            v.settle();
            expect_shown("frame 5", 5);
            XmTextFieldSetString(fcfile_textField, const_cast<char *>(two.c_str()));
            load_file_activateCb(nullptr, nullptr, nullptr);
            v.settle();
            const std::string area = message_area();
            v.check(occurrences(area, "Bad slab value. Range is 1 - 2") == 1,
                    "the message area does not say why " + two + " was not read:\n" + tail(area));
            expect_shown("after the file of two frames", 5);
        },
        int(scaled_seconds(120)));
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
}

}  // namespace

}  // namespace test_autoload_remote
