// The remote commands "slab" and "slabs" as beamline software sends them to
// a viewer that follows a collection: the frame asked for is the frame shown,
// also in a file that grew since it was last read; a frame or a sum past the
// file's end is refused with the reason in the message area and the image on
// screen kept, the frames asked staying asked for the next command to
// complete; a sum of many frames leaves no memory behind; and under
// -autoload a kept frame past a new file's end is said once, not at every
// poll. Stacks of scripts/make-slab-frames.py; what is expected comes from the
// numbers it writes (grow_value) and the sums numpy made of the frames. Every
// wait is bounded by a deadline scaled by VESK_TEST_TIMEOUT_FACTOR.
#include "generated_fixtures.h"
#include "hdf5_test_support.h"
#include "mrc_stack.h"
#include "socket_client.h"
#include "viewer_session.h"

#include "app/autoload.h"
#include "app/load_sequence.h"
#include "app/messages.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/modes.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace test_slab_steps {

namespace {

constexpr int GROW_W = 256, GROW_H = 192;
// Frame k (0-based) of grow.h5 at (x, y), as the script writes it.
int32_t grow_value(int x, int y, int k) { return 1000 * (k + 1) + (x + 3 * y) % 500; }

constexpr int WIDE_SIDE = 2048, WIDE_FRAMES = 12;
constexpr double WIDE_FRAME_BYTES = double(WIDE_SIDE) * WIDE_SIDE * 4.0;

std::string title() { return main_window_title; }

// What the viewer (this child process) has written on its standard error,
// a file, so far.
std::string own_stderr()
{
    fflush(stderr);
    std::ifstream in("/proc/self/fd/2");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the image is frame k of grow.h5, every pixel.
bool shows_grow_frame(int k)
{
    if (image_width != GROW_W || image_height != GROW_H || !marimage.data) return false;
    for (int y = 0; y < GROW_H; y++)
        for (int x = 0; x < GROW_W; x++)
            if (marimage.data[y * GROW_W + x] != grow_value(x, y, k)) return false;
    return true;
}

// The resident size of this process (the viewer), in bytes.
double resident_bytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return atof(line.c_str() + 6) * 1024.0;
    return 0.0;
}

int successful_reads = 0;
void count_read() { successful_reads++; }

// The viewer's socket connected and each successful read counted from now
// on; with the load window, that window raised and its arrows shown. False
// (a failure said) when the socket cannot be reached.
bool connect_counting(viewer_driver &v, socket_client &c, int port, bool load_window)
{
    v.check(c.open(port), "no connection to the viewer's socket");
    if (!v.failures.empty()) return false;
    after_successful_read = count_read;
    if (load_window) {
        raise_window(fc_dialog);
        v.until([] { return fc_dialog && XtIsManaged(fc_dialog) && XtIsManaged(slab_Up_arrowButton); },
                scaled_seconds(10));
    }
    return true;
}

struct SlabSteps : testing::Test {
    static std::string *frames;
    static void SetUpTestSuite()
    {
        frames = new std::string(generated::shared_fixtures("slabs", "make-slab-frames.py"));
    }
    static void TearDownTestSuite()
    {
        delete frames;
        frames = nullptr;
    }
    xvfb_server x;
    scratch_dir work{"/tmp/vesk_slabsteps_XXXXXX"};  // a copy of grow.h5 of this test's own, which it grows
    void SetUp() override
    {
        ASSERT_TRUE(frames && !frames->empty()) << "the frames could not be made";
        ASSERT_TRUE(work);
        ASSERT_TRUE(generated::run_quietly({"/bin/cp", *frames + "/grow.h5", work.file("grow.h5")}));
        std::string why;
        ASSERT_TRUE(x.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) << why;
    }
    std::string grow_file() const { return work.file("grow.h5"); }
};
std::string *SlabSteps::frames = nullptr;

// Runs the commands of one client in order and waits for each: a stride sent
// behind a command shows that it has been run.
struct command_runner {
    viewer_driver &v;
    socket_client &c;
    int stride = 1;
    void run(const std::string &command)
    {
        c.send_line(command);
        c.send_line("stride " + std::to_string(++stride));
        const bool done = v.until([&] { return frame_stride == stride; }, scaled_seconds(60));
        v.check(done, command + ": never run");
        v.settle();
    }
};

TEST_F(SlabSteps, FrameAskedForIsShownOrRefused)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string file = grow_file();
    const std::string script = VESK_SOURCE_DIR "/scripts/make-slab-frames.py";
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), file},
        [&](viewer_driver &v) {
            socket_client c;
            if (!connect_counting(v, c, port, false)) return;
            command_runner run{v, c};
            auto name = [&](int frame, int count) {
                return "Vesk - " + file + " (" + std::to_string(frame) + "/" + std::to_string(count) + ")";
            };
            auto expect = [&](const std::string &what, const std::string &want_title, int frame) {
                v.check(title() == want_title, what + ": the title is " + title() + ", expected " + want_title);
                v.check(shows_grow_frame(frame - 1),
                        what + ": the values are not those of frame " + std::to_string(frame));
            };
            // A command that reads once, or is refused with the reason said once.
            auto shown_after = [&](const std::string &line, const std::string &want_title, int frame) {
                const int before = successful_reads;
                run.run(line);
                v.check(successful_reads == before + 1,
                        line + ": " + std::to_string(successful_reads - before) + " reads, expected one");
                expect(line, want_title, frame);
            };
            auto refused = [&](const std::string &line, const std::string &why, const std::string &kept_title,
                               int kept_frame) {
                const int before = successful_reads;
                const size_t said = occurrences(message_area(), why);
                run.run(line);
                v.check(successful_reads == before, line + ": a frame was read and shown");
                v.check(occurrences(message_area(), why) == said + 1,
                        line + ": the message area does not say \"" + why + "\" once:\n" + tail(message_area()));
                expect(line + " (refused)", kept_title, kept_frame);
            };

            expect("at the start", name(1, 2), 1);
            // The file grows from 2 to 5 frames in place while it is shown.
            v.check(generated::run_quietly({"/usr/bin/python3", script, "--grow", file, "5"}),
                    "the file could not be grown");
            shown_after("slab 4", name(4, 5), 4);
            v.check(field_text(fcslab_textField) == "4", "the Slab field shows " + field_text(fcslab_textField));
            // Past the end: refused, frame 4 stays, no other frame is shown.
            refused("slab 7", "WARNING: Bad slab value. Range is 1 - 5", name(4, 5), 4);
            refused("slab 6", "WARNING: Bad slab value. Range is 1 - 5", name(4, 5), 4);
            shown_after("slab 5", name(5, 5), 5);
            shown_after("slab 4", name(4, 5), 4);
            // A sum past the end: the count is lowered to the file's five
            // frames, the first frame stays at 4, and 4 + 5 frames do not fit.
            refused("slabs 10", "WARNING: current_slab + slab_thickness > total_slabs", name(4, 5), 4);
            // From the first frame the same count sums the whole file.
            run.run("set_slab 1");
            const int before = successful_reads;
            run.run("slabs 10");
            v.check(successful_reads == before + 1, "slabs 10 from frame 1: no read");
            const std::string all = "Vesk - " + file + " ( [1-5]/5)";
            v.check(title() == all, "slabs 10 from frame 1: the title is " + title() + ", expected " + all);
            v.check(field_text(slabs_textField) == "5", "slabs 10 from frame 1: the Slabs field shows " +
                                                            field_text(slabs_textField) + ", expected 5");
            bool summed = image_width == GROW_W && image_height == GROW_H && marimage.data;
            for (int y = 0; summed && y < GROW_H; y++)
                for (int xx = 0; summed && xx < GROW_W; xx++) {
                    int32_t want = 0;
                    for (int k = 0; k < 5; k++) want += grow_value(xx, y, k);
                    summed = marimage.data[y * GROW_W + xx] == want;
                }
            v.check(summed, "slabs 10 from frame 1: the values are not the sum of the five frames");
        },
        int(scaled_seconds(180)));
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
}

// A file as the viewer shows it: the file, its size and the value of frame k
// (0-based) at (x, y), as the fixture writes it; its frames (0: a file of one
// image, such as a CBF, which holds no stack to pick from).
struct frames_file {
    const char *kind;
    std::string path;
    int width, height;
    std::function<int32_t(int, int, int)> value;
    bool reason_in_area;  // the reader says why in the message area (else on standard error)
    int frames = 5;
};

// Whether the image is the sum of frames first .. first + count - 1 (1-based).
bool shows_sum(const frames_file &f, int first, int count)
{
    if (image_width != f.width || image_height != f.height || !marimage.data) return false;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            int32_t want = 0;
            for (int k = first - 1; k < first - 1 + count; k++) want += f.value(x, y, k);
            if (marimage.data[y * f.width + x] != want) return false;
        }
    return true;
}

// The frames first .. first + count - 1 (1-based) as the title names them.
std::string frame_range(int first, int count)
{
    if (count == 1) return std::to_string(first);
    return " [" + std::to_string(first) + "-" + std::to_string(first + count - 1) + "]";
}

// The title of those frames of a file of `total` frames (one: no frames named).
std::string title_of(const frames_file &f, int total, int first, int count)
{
    if (total <= 1) return "Vesk - " + f.path;
    return "Vesk - " + f.path + " (" + frame_range(first, count) + "/" + std::to_string(total) + ")";
}

// What a step leaves on screen and in the Load window: the file shown (of
// `total` frames), its frames, and the Slab and Slabs fields.
struct shown_frames {
    const frames_file *file;
    int total, first, count;
    int slab, slabs;
};

// The title, the values and the Slab and Slabs fields after a step.
void check_shown(viewer_driver &v, const std::string &what, const shown_frames &s)
{
    const std::string want_title = title_of(*s.file, s.total, s.first, s.count);
    v.check(title() == want_title, what + ": the title is " + title() + ", expected " + want_title);
    v.check(shows_sum(*s.file, s.first, s.count),
            what + ": the values are not those of " + s.file->path + " frames " + frame_range(s.first, s.count));
    v.check(field_text(fcslab_textField) == std::to_string(s.slab), what + ": the Slab field shows " +
                                                                        field_text(fcslab_textField) +
                                                                        ", expected " + std::to_string(s.slab));
    v.check(field_text(slabs_textField) == std::to_string(s.slabs), what + ": the Slabs field shows " +
                                                                        field_text(slabs_textField) +
                                                                        ", expected " + std::to_string(s.slabs));
}

// A step's frames read (counted by the hook), and a refusal's reason said
// once more in the message area than `said` before it.
void check_outcome(viewer_driver &v, const std::string &what, int reads, int expected_reads,
                   const std::string &why, size_t said)
{
    v.check(reads == expected_reads,
            what + ": " + std::to_string(reads) + " frames read, expected " + std::to_string(expected_reads));
    if (!why.empty())
        v.check(occurrences(message_area(), why) == said + 1,
                what + ": the message area does not say \"" + why + "\" once:\n" + tail(message_area()));
}

// After a frame, a thickness or a range that the reader refuses, the frames
// on screen stay and the frames asked stay asked: the Slab and Slabs fields
// show the ask (a thickness past the end lowered to the file's frames), and
// "slabs", "slab", "set_slab", the slab arrows and load_image complete it; a
// later "slab" is not refused for a thickness refused before; the next
// button with +Slabs steps on from frames read. For an HDF5 stack and an MRC
// stack of five frames.
TEST_F(SlabSteps, RefusedFramesStayAskedForTheNextCommand)
{
    const std::string script = VESK_SOURCE_DIR "/scripts/make-slab-frames.py";
    ASSERT_TRUE(generated::run_quietly({"/usr/bin/python3", script, "--grow", grow_file(), "5"}));
    const std::string mrc = work.file("stack.mrc");
    {
        const std::string bytes = mrc_stack_bytes(5);
        std::ofstream(mrc, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::vector<frames_file> stacks = {
        {"HDF5", grow_file(), GROW_W, GROW_H, grow_value, true},
        {"MRC", mrc, 6, 4, [](int, int, int k) { return int32_t(10 * (k + 1)); }, false},
    };
    const std::string bad_slab = "WARNING: Bad slab value. Range is 1 - 5";
    const std::string past_end = "WARNING: current_slab + slab_thickness > total_slabs";
    const std::string UP = "(slab up arrow)", DOWN = "(slab down arrow)", NEXT = "(next, +Slabs on)";
    struct step {
        std::string action;   // a command, or one of the arrows
        int first, count;     // the frames on screen after it (1-based)
        int slab, slabs;      // the Slab and Slabs fields after it: the frames asked
        int reads;            // frames read and shown
        std::string refused;  // the reason said, when it is refused
    };
    for (const frames_file &f : stacks) {
        SCOPED_TRACE(f.kind);
        const std::string load = "load_image " + f.path;
        const std::vector<step> steps = {
            {"slab 4", 4, 1, 4, 1, 1, ""},
            {"slab 9", 4, 1, 9, 1, 0, bad_slab},
            {"slabs 2", 4, 1, 9, 2, 0, bad_slab},
            {"slab 1", 1, 2, 1, 2, 1, ""},
            {"slab 9", 1, 2, 9, 2, 0, bad_slab},
            {DOWN, 1, 2, 9, 1, 0, bad_slab},
            {"set_slab 3", 1, 2, 3, 1, 0, ""},
            {load, 3, 1, 3, 1, 1, ""},
            {"slabs 1000000", 3, 1, 3, 5, 0, past_end},
            {DOWN, 3, 1, 3, 4, 0, past_end},
            {DOWN, 3, 3, 3, 3, 1, ""},
            {"slab 4", 3, 3, 4, 3, 0, past_end},
            {UP, 3, 3, 4, 4, 0, past_end},
            {"slabs 2", 4, 2, 4, 2, 1, ""},
            {"slab 9", 4, 2, 9, 2, 0, bad_slab},
            {"slab 3", 3, 2, 3, 2, 1, ""},
            {NEXT, 4, 2, 4, 2, 1, ""},
        };
        const int port = free_port();
        ASSERT_GT(port, 0);
        const viewer_result r = run_viewer(
            x, {"-socket", std::to_string(port), f.path},
            [&](viewer_driver &v) {
                socket_client c;
                if (!connect_counting(v, c, port, true)) return;
                command_runner run{v, c};
                run.run("increment_slabs");
                Widget next = XtNameToWidget(fc_dialog, "*pushButton82");
                v.check(next != nullptr, "no next button");
                if (!next) return;
                int number = 0;
                for (const step &s : steps) {
                    const std::string what = "step " + std::to_string(++number) + " (" + s.action + ")";
                    const int reads = successful_reads;
                    const std::string why = f.reason_in_area ? s.refused : "read error on: " + f.path;
                    const size_t said = occurrences(message_area(), why);
                    const shown_frames after = {&f, 5, s.first, s.count, s.slab, s.slabs};
                    const std::string want_title = title_of(f, 5, s.first, s.count);
                    if (s.action == NEXT) {
                        // One frame on (the stride the commands above left
                        // in the field is typed back to 1). A step reads
                        // the frame ahead with its own hook: the title says
                        // when its frames are shown.
                        XmTextFieldSetString(stride_textField, const_cast<char *>("1"));
                        click_widget(v, next, 4);
                        v.until([&] { return title() == want_title; }, scaled_seconds(30));
                        v.settle();
                        after_successful_read = count_read;
                    } else if (s.action == UP || s.action == DOWN) {
                        // The arrow loads: read, or refused with the reason.
                        click_widget(v, s.action == UP ? slab_Up_arrowButton : slab_Down_arrowButton, 4);
                        v.until(
                            [&] {
                                return successful_reads > reads ||
                                       (!s.refused.empty() && occurrences(message_area(), why) > said);
                            },
                            scaled_seconds(30));
                        v.settle();
                    } else {
                        run.run(s.action);
                    }
                    // A step reads the frame ahead too: its reads are not counted.
                    if (s.action != NEXT)
                        check_outcome(v, what, successful_reads - reads, s.reads, s.refused.empty() ? "" : why,
                                      said);
                    check_shown(v, what, after);
                    if (!v.failures.empty()) return;
                }
                v.check(occurrences(message_area(), "Bad slab thickness") == 0,
                        "a thickness refused before was still in force:\n" + tail(message_area()));
            },
            int(scaled_seconds(180)));
        EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
        EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
        // Each refusal said why: 5 frames past the end, 4 sums past it.
        EXPECT_EQ(occurrences(r.err, bad_slab), 5u) << r.err.substr(0, 8000);
        EXPECT_EQ(occurrences(r.err, past_end), 4u) << r.err.substr(0, 8000);
        EXPECT_EQ(occurrences(r.err, "Bad slab thickness"), 0u) << r.err.substr(0, 8000);
    }
}

// The frames a sequence of remote commands and Load-window actions shows,
// as the slab commands and the Load window's callbacks work on the Slab and
// Slabs fields and on the frames the next read takes (current_slab,
// slab_thickness), with the frames the last read counted (total_slabs):
//   "load_image F" names F in the Load window and reads it with those frames;
//   "slab N" and "set_slab N": the first frame N - 1, the Slab field N (N below
//   1 as 1); "slabs N" and "set_slabs N": the thickness N lowered to the
//   frames the last read counted, raised to 1, shown in the Slabs field;
//   "slab" and "slabs" then run the load action, "group N" runs it alone;
//   UP and DOWN, the slab arrows: one frame more (less) than the Slabs field
//   says, shown and loaded; past the frames counted (below 1) the thickness
//   alone is set, the field and the image stay;
//   "ENTER N": N typed into the Slabs field and Enter: the thickness N,
//   loaded when it is another than before;
//   the load action takes the Slab and Slabs fields (below 1 as 1) and reads
//   the file the Load window names.
// A read counts the file's frames. A stack of one frame is read as that frame
// whatever was asked: the frames of the next read become its one, the fields
// stay. A first frame past the end, a thickness over the frames or a range
// past the end is refused: nothing on screen changes.
struct slab_model {
    explicit slab_model(const frames_file *start) : named(start), shown(start), shown_total(frames_of(start))
    {
        total = shown_total;
    }
    static int frames_of(const frames_file *f) { return f->frames < 1 ? 1 : f->frames; }

    std::map<std::string, const frames_file *> files;  // by the names the sequences use
    const frames_file *named;                          // the Load window names it
    const frames_file *shown;                          // on screen, of shown_total frames
    int shown_total;
    int first = 1, count = 1;               // on screen
    int slab = 1, slabs = 1;                // the fields
    int current = 0, thickness = 1, total;  // what the next read takes; the frames last counted
    std::string reason;                     // why the last read was refused, or nothing
    int reads = 0, refusals = 0;

    shown_frames now() const { return {shown, shown_total, first, count, slab, slabs}; }

    void read(const frames_file *f)
    {
        total = frames_of(f);
        if (f->frames == 1) {
            current = 0;
            thickness = 1;
        }
        if (f->frames > 0) {
            if (current < 0 || current >= total)
                reason = "WARNING: Bad slab value. Range is 1 - " + std::to_string(total);
            else if (thickness < 1 || thickness > total)
                reason = "WARNING: Bad slab thickness. Range is 1 - " + std::to_string(total);
            else if (current + thickness > total)
                reason = "WARNING: current_slab + slab_thickness > total_slabs";
        }
        if (!reason.empty()) {
            refusals++;
            return;
        }
        reads++;
        shown = f;
        shown_total = total;
        first = f->frames > 0 ? current + 1 : 1;
        count = f->frames > 0 ? thickness : 1;
    }

    void load_action()
    {
        slab = slab < 1 ? 1 : slab;
        slabs = slabs < 1 ? 1 : slabs;
        current = slab - 1;
        thickness = slabs;
        read(named);
    }

    void run(const std::string &line)
    {
        std::istringstream in(line);
        std::string word, argument;
        in >> word >> argument;
        const long long n = atoll(argument.c_str());
        reason.clear();
        if (word == "load_image") {
            named = files.at(argument);
            read(named);
            return;
        }
        if (word == "UP" || word == "DOWN") {
            const bool up = word == "UP";
            const long long next = up ? slabs + 1LL : slabs - 1LL;
            if (up ? next > total : next < 1) {
                thickness = up ? total : 1;
                return;
            }
            thickness = slabs = int(next < 1 ? 1 : next);
            load_action();
            return;
        }
        if (word == "ENTER") {
            const int before = thickness;
            thickness = slabs = int(n);
            if (thickness != before) load_action();
            return;
        }
        const bool set = word.rfind("set_", 0) == 0;
        if (set) word = word.substr(4);
        if (word == "slab") {
            slab = int(n < 1 ? 1 : n);
            current = slab - 1;
        }
        if (word == "slabs") {
            slabs = int(n > total ? total : n < 1 ? 1 : n);
            thickness = slabs;
        }
        if (!set) load_action();
    }
};

// Reads each saved TIFF (PIL) and compares it with the sum of the stack's
// frames it names, read from the stack itself (h5py, or the MRC's sections
// with numpy). Arguments: the stack, then triples of TIFF, first frame
// (1-based) and count.
const char *const SAVED_SUMS_ORACLE = R"(
import sys
import numpy as np
from PIL import Image
stack = sys.argv[1]
if stack.endswith(".h5"):
    import h5py
    with h5py.File(stack, "r") as f:
        frames = f["entry/data/data"][()].astype(np.int64)
else:
    head = np.fromfile(stack, dtype="<i4", count=3)
    nx, ny, nz = (int(v) for v in head)
    frames = np.fromfile(stack, dtype="<i2", offset=1024).reshape(nz, ny, nx).astype(np.int64)
bad = 0
rest = sys.argv[2:]
for i in range(0, len(rest), 3):
    path, first, count = rest[i], int(rest[i + 1]), int(rest[i + 2])
    want = frames[first - 1:first - 1 + count].sum(axis=0)
    with Image.open(path) as im:
        got = np.array(im).astype(np.int64)
    if got.shape != want.shape or not np.array_equal(got, want):
        print("%s: not the sum of frames %d-%d" % (path, first, first + count - 1))
        bad += 1
print("%d saved images compared, %d wrong" % (len(rest) // 3, bad))
sys.exit(1 if bad else 0)
)";

// The standard output of a command, and whether it ended with status 0.
bool run_oracle(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
    return pclose(p) == 0;
}

// Beamline scripts send a frame, then a thickness (or the other way round)
// and save what is shown: when the first of the two is refused, the second
// completes it, and the script saves the frames the two asked for. Each
// sequence runs from frame 1 on an HDF5 stack and an MRC stack of five
// frames, and on an MRC stack of 400; after every command the title, the
// message area, the values and the Slab and Slabs fields are those of the
// model above, and the TIFF saved at the end holds the frames it shows.
TEST_F(SlabSteps, SecondCommandCompletesARefusedAsk)
{
    const std::string script = VESK_SOURCE_DIR "/scripts/make-slab-frames.py";
    ASSERT_TRUE(generated::run_quietly({"/usr/bin/python3", script, "--grow", grow_file(), "5"}));
    const auto mrc_of = [&](int nz) {
        const std::string path = work.file("stack" + std::to_string(nz) + ".mrc");
        const std::string bytes = mrc_stack_bytes(nz);
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    };
    const auto tenfold = [](int, int, int k) { return int32_t(10 * (k + 1)); };
    const std::vector<frames_file> stacks = {
        {"HDF5", grow_file(), GROW_W, GROW_H, grow_value, true, 5},
        {"MRC", mrc_of(5), 6, 4, tenfold, false, 5},
        {"MRC of 400", mrc_of(400), 6, 4, tenfold, false, 400},
    };
    // The first frame again, then the sequence.
    const std::vector<std::string> from_frame_1 = {"set_slabs 1", "slab 1"};
    const std::vector<std::vector<std::string>> sequences = {
        {"slabs 5", "slab 3", "slabs 1"},
        {"slabs 3", "slab 4", "slabs 2"},
        {"slab 4", "slabs 3", "slab 1"},
        {"slab 3", "slabs 1000000", "slab 1"},
        {"slabs 400", "slab 2", "slabs 1"},
        {"slab 9", "slabs 2", "slab 1"},
        {"slab 4", "slabs 3", "set_slab 2", "group 1"},
        {"slab 2", "slabs 1000000", "set_slabs 2", "group 1"},
    };
    scratch_dir saved{"/tmp/vesk_slabsaved_XXXXXX"};
    ASSERT_TRUE(saved);
    const std::string oracle = saved.file("saved_sums.py");
    std::ofstream(oracle) << SAVED_SUMS_ORACLE;
    for (const frames_file &f : stacks) {
        SCOPED_TRACE(f.kind);
        // What the model gives after each command, worked out before the
        // viewer (a process of its own) runs them; the TIFF saved at the end
        // of each sequence and the frames it must hold.
        struct expected {
            std::string line;
            slab_model after;
            int reads;
        };
        slab_model model(&f);
        std::vector<std::vector<expected>> runs;
        std::vector<std::string> saves;  // TIFF, first, count
        for (const auto &sequence : sequences) {
            std::vector<std::string> lines = from_frame_1;
            lines.insert(lines.end(), sequence.begin(), sequence.end());
            runs.emplace_back();
            for (const std::string &line : lines) {
                const int reads = model.reads;
                model.run(line);
                runs.back().push_back({line, model, model.reads - reads});
            }
            const std::string tiff =
                saved.file(std::string(f.reason_in_area ? "h5_" : "mrc_") + std::to_string(f.frames) + "_" +
                           std::to_string(runs.size()) + ".tif");
            saves.insert(saves.end(), {tiff, std::to_string(model.first), std::to_string(model.count)});
        }
        const int port = free_port();
        ASSERT_GT(port, 0);
        const viewer_result r = run_viewer(
            x, {"-socket", std::to_string(port), "-tiff32", f.path},
            [&](viewer_driver &v) {
                socket_client c;
                if (!connect_counting(v, c, port, false)) return;
                save_format = SAVE_TIFF;
                command_runner run{v, c};
                for (size_t i = 0; i < runs.size(); i++) {
                    const std::string name = "sequence " + std::to_string(i + 1);
                    for (const expected &e : runs[i]) {
                        const slab_model &m = e.after;
                        const std::string what = name + ", " + e.line;
                        const int reads = successful_reads;
                        const std::string why = m.reason.empty()   ? ""
                                                : f.reason_in_area ? m.reason
                                                                   : "read error on: " + f.path;
                        const size_t said = why.empty() ? 0 : occurrences(message_area(), why);
                        run.run(e.line);
                        check_outcome(v, what, successful_reads - reads, e.reads, why, said);
                        check_shown(v, what, m.now());
                    }
                    const std::string &tiff = saves[3 * i];
                    run.run("save_image " + tiff);
                    v.check(access(tiff.c_str(), F_OK) == 0, name + ": save_image wrote no " + tiff);
                }
            },
            int(scaled_seconds(240)));
        EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
        EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
        // Every refusal the model makes, and no other, said why.
        EXPECT_EQ(occurrences(r.err, "WARNING: Bad slab value") + occurrences(r.err, "WARNING: current_slab"),
                  size_t(model.refusals))
            << r.err.substr(0, 8000);
        std::string command = "/usr/bin/python3 " + oracle + " " + f.path;
        for (const std::string &a : saves) command += " " + a;
        std::string said;
        EXPECT_TRUE(run_oracle(command + " 2>&1", &said)) << said;
    }
}

// Runs one action of a sequence of the model above: a command over the
// socket (waited for), or a click on a slab arrow or a thickness typed into
// the Slabs field and Enter (not waited for: false).
bool slab_action(viewer_driver &v, command_runner &run, const std::string &action,
                 const std::map<std::string, const frames_file *> &files)
{
    std::istringstream in(action);
    std::string word, argument;
    in >> word >> argument;
    if (word == "UP" || word == "DOWN") {
        click_widget(v, word == "UP" ? slab_Up_arrowButton : slab_Down_arrowButton, 4);
        return false;
    }
    if (word == "ENTER") {
        XmTextFieldSetString(slabs_textField, const_cast<char *>(""));
        click_widget(v, slabs_textField, 20);
        v.input().type(argument + "\r");
        return false;
    }
    run.run(word == "load_image" ? "load_image " + files.at(argument)->path : action);
    return true;
}

// A script's asks hold whatever file is on screen, as the Slab and Slabs
// fields and the frames of the next read say: "slab N" sent while a CBF is
// shown is kept for the stack loaded after it; a stack of one frame is read
// as its frame while the Slab field keeps the frame asked, which the next
// "slabs", arrow or Enter in the Slabs field reads; after a read refused for
// a thickness over a file's frames, "set_slabs" and the up arrow lower the
// thickness to that file's frames; Enter in the Slabs field loads when the
// thickness typed is another than the one asked (whatever is on screen).
// Every step is checked against the model above: the frames read and the
// reason of a refusal, the title, the values (each frame's pixels name its
// file and its number), the fields and the frames the next read takes. For
// HDF5 stacks and MRC stacks of 1, 5 and 12 frames, with a CBF.
TEST_F(SlabSteps, AsksHoldWhateverFileIsOnScreen)
{
    const std::string script = VESK_SOURCE_DIR "/scripts/make-slab-frames.py";
    const std::string cbf_path = work.file("still.cbf");
    ASSERT_TRUE(generated::run_quietly({"/usr/bin/python3", script, "--cbf", cbf_path}));
    // cbf_value of the script: below every frame's values.
    const auto cbf_value = [](int px, int py, int) { return int32_t(7 + (px + 3 * py) % 500); };
    const frames_file cbf = {"CBF", cbf_path, GROW_W, GROW_H, cbf_value, true, 0};
    // The stacks by the names the sequences use; the values of each file
    // begin at a base of its own.
    const std::vector<std::pair<std::string, int>> stacks = {{"one", 1}, {"five", 5}, {"twelve", 12}};
    std::vector<std::vector<frames_file>> kinds(2);
    for (size_t i = 0; i < stacks.size(); i++) {
        const int count = stacks[i].second;
        const int h5_base = int(i + 1) * 100000, mrc_base = int(i + 1) * 1000;
        const std::string h5 = work.file(stacks[i].first + ".h5"), mrc = work.file(stacks[i].first + ".mrc");
        ASSERT_TRUE(generated::run_quietly(
            {"/usr/bin/python3", script, "--stack", h5, std::to_string(count), std::to_string(h5_base)}));
        kinds[0].push_back({"HDF5", h5, GROW_W, GROW_H,
                            [h5_base](int px, int py, int k) { return h5_base + grow_value(px, py, k); }, true,
                            count});
        const std::string bytes = mrc_stack_bytes(count, mrc_base);
        std::ofstream(mrc, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        kinds[1].push_back({"MRC", mrc, 6, 4,
                            [mrc_base](int, int, int k) { return int32_t(mrc_base + 10 * (k + 1)); }, false,
                            count});
    }
    // The first frame of twelve again, then the sequence.
    const std::vector<std::string> from_twelve = {"load_image twelve", "set_slabs 1", "slab 1"};
    const std::vector<std::vector<std::string>> sequences = {
        // A frame asked while a CBF is shown is read from the stack after it.
        {"load_image cbf", "slab 3", "load_image five"},
        {"load_image cbf", "set_slab 3", "load_image five"},
        {"load_image cbf", "slab 3", "slabs 2", "load_image one", "load_image five", "slabs 2"},
        // A stack of one frame leaves the Slab field as it asked.
        {"load_image one", "slab 3", "load_image twelve", "slabs 4"},
        {"load_image one", "set_slab 3", "group 1", "load_image twelve", "set_slabs 4", "group 1"},
        {"load_image one", "slab 3", "load_image twelve", "UP"},
        {"load_image one", "slab 3", "load_image twelve", "ENTER 4"},
        // A thickness refused for a file of fewer frames, lowered to them.
        {"load_image twelve", "slabs 12", "load_image five", "set_slabs 11", "slab 1"},
        {"load_image twelve", "slabs 12", "load_image five", "set_slabs 11", "load_image five"},
        {"load_image twelve", "slabs 12", "load_image five", "UP", "load_image five"},
        {"load_image twelve", "slabs 12", "load_image five", "DOWN", "set_slabs 11", "DOWN"},
        // Enter in the Slabs field compares with the thickness asked.
        {"slabs 12", "set_slabs 3", "ENTER 12", "set_slabs 3", "ENTER 3"},
    };
    for (const std::vector<frames_file> &files : kinds) {
        SCOPED_TRACE(files[0].kind);
        slab_model model(&files[2]);
        model.files = {{"one", &files[0]}, {"five", &files[1]}, {"twelve", &files[2]}, {"cbf", &cbf}};
        // What the model gives after each step, worked out before the viewer
        // (a process of its own) runs them.
        struct expected {
            std::string action;
            slab_model after;
            int reads;
        };
        std::vector<std::vector<expected>> runs;
        for (const auto &sequence : sequences) {
            std::vector<std::string> actions = from_twelve;
            actions.insert(actions.end(), sequence.begin(), sequence.end());
            runs.emplace_back();
            for (const std::string &action : actions) {
                const int reads = model.reads;
                model.run(action);
                runs.back().push_back({action, model, model.reads - reads});
            }
        }
        const int port = free_port();
        ASSERT_GT(port, 0);
        const viewer_result r = run_viewer(
            x, {"-socket", std::to_string(port), files[2].path},
            [&](viewer_driver &v) {
                socket_client c;
                if (!connect_counting(v, c, port, true)) return;
                command_runner run{v, c};
                // A sequence that went wrong is left at its first fault;
                // the next one is judged from where its first steps (one
                // file, one frame) leave the viewer.
                bool resync = false;
                for (size_t i = 0; i < runs.size(); i++) {
                    const size_t faults = v.failures.size();
                    for (size_t j = 0; j < runs[i].size() && v.failures.size() == faults; j++) {
                        const expected &e = runs[i][j];
                        const slab_model &m = e.after;
                        const std::string what = "sequence " + std::to_string(i + 1) + ", " + e.action;
                        const int reads = successful_reads;
                        const std::string why = m.reason.empty()          ? ""
                                                : m.named->reason_in_area ? m.reason
                                                                          : "read error on: " + m.named->path;
                        const size_t said = why.empty() ? 0 : occurrences(message_area(), why);
                        if (!slab_action(v, run, e.action, model.files)) {
                            // A click or a key is done when its read (or
                            // refusal) is, or at once when it reads nothing.
                            v.until(
                                [&] {
                                    return successful_reads == reads + e.reads && asked_slab() == m.current &&
                                           asked_slab_thickness() == m.thickness &&
                                           (why.empty() || occurrences(message_area(), why) > said);
                                },
                                scaled_seconds(30));
                            v.settle();
                        }
                        const bool resetting = resync && j < from_twelve.size();
                        if (resetting && j + 1 < from_twelve.size()) continue;
                        if (!resetting) check_outcome(v, what, successful_reads - reads, e.reads, why, said);
                        check_shown(v, what, m.now());
                        v.check(asked_slab() == m.current && asked_slab_thickness() == m.thickness,
                                what + ": the next read would take frames from " +
                                    std::to_string(asked_slab() + 1) + ", " +
                                    std::to_string(asked_slab_thickness()) + " thick, expected from " +
                                    std::to_string(m.current + 1) + ", " + std::to_string(m.thickness) + " thick");
                        if (resetting && v.failures.size() != faults) return;  // no way back to the model
                    }
                    resync = v.failures.size() != faults;
                }
            },
            int(scaled_seconds(300)));
        EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
        EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
        // Every refusal the model makes, and no other, said why.
        EXPECT_EQ(occurrences(r.err, "WARNING: Bad slab value") +
                      occurrences(r.err, "WARNING: Bad slab thickness") +
                      occurrences(r.err, "WARNING: current_slab"),
                  size_t(model.refusals))
            << r.err.substr(0, 8000);
    }
}

// A sum of twelve 16 MB frames, then one frame again: the viewer's resident
// size comes back near what it was before the sum.
TEST_F(SlabSteps, SumLeavesNoMemoryBehind)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string wide = *frames + "/wide.h5";
    const std::vector<double> want = hdf5_test::load_npy(*frames + "/wide_sum.npy");
    ASSERT_EQ(want.size(), size_t(WIDE_SIDE) * WIDE_SIDE);
    const viewer_result r = run_viewer(
        x, {"-socket", std::to_string(port), wide},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            command_runner run{v, c};
            // Two single frames first: the buffers a single frame needs are there.
            run.run("slab 2");
            run.run("slab 1");
            const double before = resident_bytes();
            run.run("slabs " + std::to_string(WIDE_FRAMES));
            const std::string all = "Vesk - " + wide + " ( [1-12]/12)";
            v.check(title() == all, "the title is " + title() + ", expected " + all);
            size_t wrong = 0;
            if (image_width == WIDE_SIDE && image_height == WIDE_SIDE && marimage.data) {
                for (size_t i = 0; i < want.size(); i++)
                    if (double(marimage.data[i]) != want[i]) wrong++;
            } else {
                wrong = want.size();
            }
            v.check(wrong == 0, std::to_string(wrong) + " pixels of the sum differ from numpy's");
            run.run("slabs 1");
            const std::string one = "Vesk - " + wide + " (1/12)";
            v.check(title() == one, "after slabs 1 the title is " + title() + ", expected " + one);
            const double after = resident_bytes();
            v.check(after - before <= 3.0 * WIDE_FRAME_BYTES,
                    "the resident size grew from " + std::to_string(before / 1e6) + " MB to " +
                        std::to_string(after / 1e6) + " MB over a sum and back to one frame");
        },
        int(scaled_seconds(180)));
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
}

// Under -autoload a frame kept from a file of twelve frames is past the end
// of the next file, of two: the message area says so once, however many
// polls try that file again; the image on screen stays.
TEST_F(SlabSteps, AutoloadSaysAKeptFramePastTheEndOnce)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string wide = *frames + "/wide.h5", two = grow_file();
    const std::string status = work.file("status");
    {
        std::ofstream(status) << "1 " << wide << "\n";
    }
    setenv("XFORMSTATUSFILE", status.c_str(), 1);
    const viewer_result r = run_viewer(
        x, {"-autoload", "-socket", std::to_string(port)},
        [&](viewer_driver &v) {
            socket_client c;
            v.check(c.open(port), "no connection to the viewer's socket");
            if (!v.failures.empty()) return;
            command_runner run{v, c};
            const bool came = v.until(
                [&] { return std::string(image_file_name) == wide && current_image.settled && image_shown; },
                scaled_seconds(60));
            v.check(came, wide + " was never shown by autoload");
            if (!came) return;
            run.run("slab 5");
            const std::string fifth = "Vesk - " + wide + " (5/12)";
            v.check(title() == fifth, "slab 5: the title is " + title() + ", expected " + fifth);
            {
                std::ofstream(status) << "2 " << two << "\n";
            }
            // A read that failed slowly (a busy machine) is tried again only
            // after a wait, not at every poll: the polls go on until the file
            // was tried TRIES times, within a deadline.
            constexpr size_t TRIES = 4;
            const auto tries = [&] { return occurrences(own_stderr(), "Auto Loading: " + two + "\n"); };
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(120));
            while (tries() < TRIES) {
                v.check(std::chrono::steady_clock::now() < deadline, "autoload did not try the file again");
                if (!v.failures.empty()) return;
                xform_count = INT_MIN;  // each poll reads the counter again
                const bool polled = v.until([&] { return xform_count == 2; }, scaled_seconds(15));
                v.check(polled, "autoload did not poll");
                if (!polled) return;
                v.settle();
            }
            const std::string area = message_area();
            for (const std::string &said :
                 {std::string("WARNING: Bad slab value. Range is 1 - 2"), "read error on: " + two})
                v.check(occurrences(area, said) == 1, "the message area does not say \"" + said + "\" once over " +
                                                          std::to_string(TRIES) + " tries:\n" + tail(area));
            v.check(title() == fifth, "the title is " + title() + ", expected " + fifth);
        },
        int(scaled_seconds(180)));
    unsetenv("XFORMSTATUSFILE");
    EXPECT_TRUE(r.finished) << r.err.substr(0, 4000);
    EXPECT_EQ(r.report, "") << r.err.substr(0, 8000);
    // Every poll tried the file again.
    EXPECT_GE(occurrences(r.err, "Auto Loading: " + two + "\n"), 4u) << r.err.substr(0, 4000);
}

}  // namespace

}  // namespace test_slab_steps
