// What a user waits for, timed from outside the program: the built viewer
// runs on a private Xvfb with -socket; a client sends one line and reads a
// 200 x 200 region in the middle of the image window back from the X server
// until it changes. Each benchmark times its subject and the peer it is
// judged against in alternation, in the same viewer, so that the load of the
// machine weighs on both alike. The manual time is the subject's; counters:
//   subject_ms, peer_ms and ratio (subject / peer), means over the iterations.
//
//  - BM_screen_cbf_full_vs_mini: a 2463 x 2527 CBF read through CBFlib
//    against the mini-CBF of the same pixels (the viewer's own decoder),
//    after one untimed load of each kind; the cold first full CBF of the
//    viewer is reported as first_subject_ms;
//  - BM_screen_eiger_new_file_vs_next_slab: another 4150 x 4371
//    bitshuffle-LZ4 file of the same size against the next frame ("slab")
//    of the open file;
//  - BM_screen_size_change_vs_same_size: SMV frames of 2048 and 4096 pixels
//    in turn against frames of the same size in turn;
//  - BM_screen_step_pilatus_vs_read: the next mini-CBF frame on screen
//    against the program's own read of it (read_image in this process,
//    warm), and BM_screen_step_eiger_vs_read the next Eiger 16M frame
//    against the program's own read of that frame (both load the frame by
//    name or by "slab N", not through the stepping);
//  - BM_screen_next_file_pilatus_vs_read and BM_screen_next_slab_eiger_vs_read:
//    the stepping itself, as a user steps: "increment_files" (or
//    "increment_slabs") on the remote control, then a click on the Load
//    window's next-image button, the pause a user leaves after each step
//    (settle), and the program's own read of the frame the step showed as
//    the peer; over a numbered series of PILATUS 6M mini-CBF files, and the
//    frames of one Eiger 16M bitshuffle-LZ4 file (pictures p and q in turn,
//    so that every step changes the screen); BM_screen_next_slab_eiger_gzip_vs_read
//    the same frames in deflate chunks.
//  - BM_screen_movie_pilatus_vs_read and BM_screen_movie_eiger_vs_read: the
//    movie over the same series and stack, as a user plays it: a click on
//    the Load window's movie button (its place from the window's layout
//    table), timed until the last frame is on the screen (the main window's
//    title names it and the region shows its picture, captured from an
//    earlier load of it); then the run waits for the movie to end (the
//    button shows its picture from before the click). Only the series is
//    listed (VESK_PATTERN), since a movie walks the listed files. Counters:
//    frames_per_second and ms_per_frame (frames stepped over that time),
//    peer_ms (the program's own read of each stepped frame, in this process
//    after each movie), ratio (ms_per_frame / peer_ms), frames_seen (changes
//    of the region the polling caught, per movie; every step changes it) and
//    frames_strange (regions that were neither picture: a frame drawn only
//    in part, or a wrong one). One untimed movie comes first (its figure:
//    first_ms_per_frame).
#include <benchmark/benchmark.h>

#include "bench/remote_viewer.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/readers.h"

#include <X11/extensions/XTest.h>

#include "windows/load_window.h"
#include "windows/widget_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench_user_waits {

using namespace bench;

namespace {

bool write_frames(const char *kind, std::string *why)
{
    const std::string dir = bench_dir();
    const std::string stamp = dir + "/.screen_frames_" + kind;
    if (access(stamp.c_str(), R_OK) == 0) return true;
    if (!run_fixture_script("make-bench-screen-frames.py", {dir, kind})) {
        *why =
            std::string("make-bench-screen-frames.py could not write the ") + kind + " frames (numpy, h5py, lz4)";
        return false;
    }
    std::ofstream(stamp).put('\n');
    return true;
}

// The viewer started and showing the first file; w is its main window.
bool start_showing(remote_viewer &v, const std::string &first, Window *w, std::string *why,
                   const std::string &title_tail = "", const std::vector<std::string> &env = {})
{
    if (!v.start(why, env)) return false;
    v.send("load_image " + first + "\n");
    const std::string title = "Vesk - " + first + title_tail;
    if (!eventually([&] { return (*w = v.window_titled(title)) != 0; }, 120)) {
        *why = "the first frame never showed";
        return false;
    }
    v.settle();
    XSync(v.display(), False);
    return true;
}

// The frames of one kind written and the viewer showing the first of them;
// false, and the benchmark skipped with the reason, when either fails.
bool ready(benchmark::State &state, remote_viewer &v, const char *kind, const std::string &first, Window *w,
           const std::string &title_tail = "")
{
    std::string why;
    if (write_frames(kind, &why) && start_showing(v, first, w, &why, title_tail)) return true;
    state.SkipWithError(why.c_str());
    return false;
}

struct pair_clock {
    double subject = 0, peer = 0;
    int subjects = 0, peers = 0;
    bool failed = false;

    void add_subject(double s)
    {
        if (s < 0) failed = true;
        subject += s;
        subjects++;
    }
    void add_peer(double s)
    {
        if (s < 0) failed = true;
        peer += s;
        peers++;
    }
    void report(benchmark::State &state) const
    {
        const double sm = subjects ? 1000 * subject / subjects : 0, pm = peers ? 1000 * peer / peers : 0;
        state.counters["subject_ms"] = sm;
        state.counters["peer_ms"] = pm;
        state.counters["ratio"] = pm > 0 ? sm / pm : 0;
    }
    // Ends one iteration with the subject's time; false, and the benchmark
    // skipped with what, when a load of this iteration never finished.
    bool time_iteration(benchmark::State &state, double seconds, const char *what) const
    {
        if (failed) {
            state.SkipWithError(what);
            return false;
        }
        state.SetIterationTime(seconds);
        return true;
    }
};

// One load on the screen: the line's time until the region changed.
double on_screen(remote_viewer &v, Window w, const std::string &line)
{
    const double s = v.until_region_changes(w, line);
    v.settle();  // the rest of the load's work (other windows) is not the next one's
    return s;
}

// The program's own read of a file in this process (the frame given by
// current_slab for a multi-frame file), warm: the median of three.
double own_read(const std::string &path)
{
    std::vector<double> t;
    for (int i = 0; i < 3; i++) {
        const auto start = clock_type::now();
        quiet_stderr quiet;
        if (read_image(path.c_str(), &marimage) != 1) return -1;
        t.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

void BM_screen_cbf_full_vs_mini(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    if (!ready(state, v, "cbf", "mini_q.cbf", &w)) return;
    // The first full CBF of a viewer touches buffers the mini-CBF path has
    // already warmed with the first frame shown: one untimed round of each
    // kind first, so that the pairs compare loads in the same state; the cold
    // first load is reported on its own (first_subject_ms).
    const double first = on_screen(v, w, "load_image full_p.cbf\n");
    on_screen(v, w, "load_image mini_q.cbf\n");
    on_screen(v, w, "load_image mini_p.cbf\n");
    on_screen(v, w, "load_image mini_q.cbf\n");
    if (first < 0) {
        state.SkipWithError("the first full CBF never showed");
        return;
    }
    state.counters["first_subject_ms"] = 1000 * first;
    pair_clock c;
    for (auto _ : state) {
        // Both timed loads change the same frame q into the same pixels p.
        const double full = on_screen(v, w, "load_image full_p.cbf\n");
        c.add_subject(full);
        on_screen(v, w, "load_image mini_q.cbf\n");
        c.add_peer(on_screen(v, w, "load_image mini_p.cbf\n"));
        on_screen(v, w, "load_image mini_q.cbf\n");
        if (!c.time_iteration(state, full, "a frame never showed")) return;
    }
    c.report(state);
}
BENCHMARK(BM_screen_cbf_full_vs_mini)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_screen_eiger_new_file_vs_next_slab(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    if (!ready(state, v, "eiger", "eiger_a.h5", &w, " (1/2)")) return;
    pair_clock c;
    for (auto _ : state) {
        // eiger_a holds p, q and eiger_b q, p: any frame of one differs from
        // the same frame of the other, and the two frames of a file differ.
        const double b = on_screen(v, w, "load_image eiger_b.h5\n");
        const double a = on_screen(v, w, "load_image eiger_a.h5\n");
        c.add_subject(b);
        c.add_subject(a);
        c.add_peer(on_screen(v, w, "slab 2\n"));
        c.add_peer(on_screen(v, w, "slab 1\n"));
        if (!c.time_iteration(state, (a + b) / 2, "a frame never showed")) return;
    }
    c.report(state);
}
BENCHMARK(BM_screen_eiger_new_file_vs_next_slab)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_screen_size_change_vs_same_size(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    if (!ready(state, v, "smv", "smv4k_q.img", &w)) return;
    pair_clock c;
    for (auto _ : state) {
        // Each kind of load lands once on each size.
        const double to2k = on_screen(v, w, "load_image smv2k_p.img\n");
        const double to4k = on_screen(v, w, "load_image smv4k_q.img\n");
        c.add_subject(to2k);
        c.add_subject(to4k);
        c.add_peer(on_screen(v, w, "load_image smv4k_p.img\n"));
        c.add_peer(on_screen(v, w, "load_image smv4k_q.img\n"));
        on_screen(v, w, "load_image smv2k_q.img\n");
        c.add_peer(on_screen(v, w, "load_image smv2k_p.img\n"));
        c.add_peer(on_screen(v, w, "load_image smv2k_q.img\n"));
        on_screen(v, w, "load_image smv4k_q.img\n");
        if (!c.time_iteration(state, (to2k + to4k) / 2, "a frame never showed")) return;
    }
    c.report(state);
}
BENCHMARK(BM_screen_size_change_vs_same_size)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_screen_step_pilatus_vs_read(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    if (!ready(state, v, "cbf", "mini_q.cbf", &w)) return;
    const std::string dir = bench_dir();
    pair_clock c;
    for (auto _ : state) {
        const double p = on_screen(v, w, "load_image mini_p.cbf\n");
        const double q = on_screen(v, w, "load_image mini_q.cbf\n");
        c.add_subject(p);
        c.add_subject(q);
        c.add_peer(own_read(dir + "/mini_p.cbf"));
        c.add_peer(own_read(dir + "/mini_q.cbf"));
        if (!c.time_iteration(state, (p + q) / 2, "a frame never showed or could not be read")) return;
    }
    c.report(state);
}
BENCHMARK(BM_screen_step_pilatus_vs_read)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_screen_step_eiger_vs_read(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    if (!ready(state, v, "eiger", "eiger_a.h5", &w, " (1/2)")) return;
    const std::string path = bench_dir() + "/eiger_a.h5";
    pair_clock c;
    for (auto _ : state) {
        c.add_subject(on_screen(v, w, "slab 2\n"));
        c.add_subject(on_screen(v, w, "slab 1\n"));
        for (int slab : {1, 0}) {
            current_slab = slab;
            slab_thickness = 1;
            c.add_peer(own_read(path));
        }
        if (!c.time_iteration(state, c.subject / c.subjects, "a frame never showed or could not be read")) return;
    }
    c.report(state);
}
BENCHMARK(BM_screen_step_eiger_vs_read)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// ---- Stepping through the Load window's next-image button ----

constexpr int STEP_SERIES_FRAMES = 20, STEP_STACK_FRAMES = 10;

// Frame i (from 1) of the numbered series of PILATUS 6M frames.
std::string step_series(int frame)
{
    char name[64];
    snprintf(name, sizeof name, "step_%04d.cbf", frame);
    return name;
}

// The centre of a widget of the Load window, from the window's corner: its
// box in the window's layout table and the boxes of the rows it sits in.
bool load_window_centre(const char *name, int *x, int *y)
{
    const std::vector<widget_row> rows = load_window_rows();
    auto row_named = [&rows](const char *wanted) -> const widget_row * {
        for (const widget_row &r : rows)
            if (wanted && strcmp(r.name, wanted) == 0) return &r;
        return nullptr;
    };
    const widget_row *row = row_named(name);
    if (!row || row->box.width == UNSET || row->box.height == UNSET) return false;
    *x = row->box.width / 2;
    *y = row->box.height / 2;
    for (const widget_row *r = row; r && r->kind != wk::dialog_shell; r = row_named(r->parent)) {
        if (r->box.x != UNSET) *x += r->box.x;
        if (r->box.y != UNSET) *y += r->box.y;
    }
    return true;
}

// The Load window shown in the screen's lower right corner, clear of the
// image window's middle, and the root position of the centre of its widget
// `button`.
bool show_load_window(remote_viewer &v, const char *button, int *button_x, int *button_y, std::string *why)
{
    int in_x = 0, in_y = 0;
    if (!load_window_centre(button, &in_x, &in_y)) {
        *why = std::string("the Load window's layout has no ") + button;
        return false;
    }
    v.send("raise_window Load\n");
    Window load = 0;
    if (!eventually([&] { return (load = v.window_titled("Vesk Load")) != 0; }, 60)) {
        *why = "the Load window never showed";
        return false;
    }
    Display *dpy = v.display();
    XWindowAttributes a;
    if (!eventually([&] { return XGetWindowAttributes(dpy, load, &a) && a.map_state == IsViewable; }, 60)) {
        *why = "the Load window was never mapped";
        return false;
    }
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    Window child;
    int x = 0, y = 0;
    // Moved until it stays: the toolkit may place it once more as it maps it.
    if (!eventually(
            [&] {
                int width = 0, height = 0;
                v.window_size(load, &width, &height);
                XTranslateCoordinates(dpy, load, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
                if (x == screen_w - width && y == screen_h - height) return true;
                XMoveWindow(dpy, load, screen_w - width, screen_h - height);
                XSync(dpy, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            },
            30)) {
        *why = "the Load window did not move";
        return false;
    }
    v.settle();
    *button_x = x + in_x;
    *button_y = y + in_y;
    return true;
}

// Seconds from the click on the button until the image window's middle
// changed; negative when it never does. The pause after it is the user's.
double click_on_screen(remote_viewer &v, Window w, int x, int y)
{
    Display *dpy = v.display();
    const std::string before = v.region(w);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    const auto start = clock_type::now();
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    if (!eventually(
            [&] {
                const std::string now = v.region(w);
                return !now.empty() && now != before;
            },
            120))
        return -1;
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    v.settle();
    return s;
}

// The viewer showing the first frame, stepping by `mode` with the Load
// window's `button` at (x, y); false, and the benchmark skipped, on failure.
bool ready_to_step(benchmark::State &state, remote_viewer &v, const std::string &first,
                   const std::string &title_tail, const char *mode, Window *w, int *x, int *y,
                   const char *button = "pushButton82", const std::vector<std::string> &env = {})
{
    std::string why;
    if (write_frames("steps", &why) && start_showing(v, first, w, &why, title_tail, env) &&
        show_load_window(v, button, x, y, &why)) {
        v.send(std::string(mode) + "\n");
        v.settle();
        return true;
    }
    state.SkipWithError(why.c_str());
    return false;
}

// Two steps per iteration, each a click on the next button timed until the
// screen changed and paired with read_next, the program's own read of the
// frame that step showed.
template <typename ReadNext>
void time_steps(benchmark::State &state, remote_viewer &v, Window w, int x, int y, ReadNext read_next)
{
    pair_clock c;
    for (auto _ : state) {
        double subject = 0;
        for (int k = 0; k < 2; k++) {
            const double s = click_on_screen(v, w, x, y);
            c.add_subject(s);
            subject += s;
            c.add_peer(read_next());
        }
        if (!c.time_iteration(state, subject / 2, "a step never showed its frame, or it could not be read"))
            return;
    }
    c.report(state);
}

void BM_screen_next_file_pilatus_vs_read(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    int x = 0, y = 0;
    if (!ready_to_step(state, v, step_series(1), "", "increment_files", &w, &x, &y)) return;
    int frame = 1;
    time_steps(state, v, w, x, y, [&] { return own_read(bench_dir() + "/" + step_series(++frame)); });
}
BENCHMARK(BM_screen_next_file_pilatus_vs_read)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// Steps with the Control window's slab button through a stack of the bench
// folder, each step against a read of the same frame.
void step_through_stack(benchmark::State &state, const std::string &file)
{
    remote_viewer v;
    Window w = 0;
    int x = 0, y = 0;
    if (!ready_to_step(state, v, file, " (1/" + std::to_string(STEP_STACK_FRAMES) + ")", "increment_slabs", &w, &x,
                       &y))
        return;
    int slab = 0;
    time_steps(state, v, w, x, y, [&] {
        current_slab = ++slab;
        slab_thickness = 1;
        return own_read(bench_dir() + "/" + file);
    });
}

void BM_screen_next_slab_eiger_vs_read(benchmark::State &state) { step_through_stack(state, "eiger_steps.h5"); }
BENCHMARK(BM_screen_next_slab_eiger_vs_read)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// The same stepping over the stack in deflate chunks, read ahead alike.
void BM_screen_next_slab_eiger_gzip_vs_read(benchmark::State &state)
{
    step_through_stack(state, "eiger_steps_gzip.h5");
}
BENCHMARK(BM_screen_next_slab_eiger_gzip_vs_read)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// ---- The movie through the Load window's movie button ----

// What one movie showed, seen from outside.
struct movie_run {
    double seconds = -1;  // from the click until the last frame was on the screen; negative if never
    int changes = 0;      // how often the region changed while it was polled
    int strange = 0;      // regions seen that were neither picture of the series
};

// The pixels of a rectangle of the root window (a button, say).
std::string root_pixels(Display *dpy, int x, int y, int width, int height)
{
    XImage *image =
        XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return "";
    std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(height));
    XDestroyImage(image);
    return bytes;
}

// Clicks the movie button at (x, y) and polls the image window's middle until
// it shows `last` under the title `last_title`; every change of the region on
// the way is counted, and any that is neither `last` nor `other`. Then waits
// for the movie to end (its button shows its picture from before the click
// again), so that the next run starts from rest.
movie_run play_on_screen(remote_viewer &v, Window w, int x, int y, const std::string &last_title,
                         const std::string &last, const std::string &other)
{
    Display *dpy = v.display();
    movie_run r;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
    const std::string idle_button = root_pixels(dpy, x - 12, y - 12, 24, 24);
    std::string shown = v.region(w);
    const auto start = clock_type::now();
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    const bool reached = eventually(
        [&] {
            const std::string now = v.region(w);
            if (now.empty()) return false;
            if (now != shown) {
                r.changes++;
                if (now != last && now != other) r.strange++;
                shown = now;
            }
            return now == last && v.window_titled(last_title) == w;
        },
        120);
    if (reached) r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const bool ended = eventually([&] { return root_pixels(dpy, x - 12, y - 12, 24, 24) == idle_button; }, 60);
    v.settle();
    if (!ended) r.seconds = -1;
    return r;
}

// Sends `line` (a load of the first frame) and waits until the main window is
// titled `title` and its middle shows `picture`; false when it never does.
bool back_to_start(remote_viewer &v, Window w, const std::string &line, const std::string &title,
                   const std::string &picture)
{
    v.send(line);
    const bool back = eventually([&] { return v.region(w) == picture && v.window_titled(title) == w; }, 120);
    v.settle();
    return back;
}

// Plays the movie over `frames` frames from frame 1 (title `first_title`,
// picture p, as shown now) to the last (`last_title`, picture q, captured
// while `q_line` shows a frame of it under `q_title`); `restart` shows frame
// 1 again. The peer reads the stepped frames in this process (read_frame(i)
// reads frame i, from 2 to `frames`), after each movie.
template <typename ReadFrame>
void movie_against_read(benchmark::State &state, remote_viewer &v, Window w, int x, int y, int frames,
                        const std::string &first_title, const std::string &last_title, const std::string &q_line,
                        const std::string &q_title, const std::string &restart, ReadFrame read_frame)
{
    // The two pictures of the series as the screen shows them.
    const std::string p = v.region(w);
    v.send(q_line);
    if (!eventually([&] { return v.window_titled(q_title) == w && v.region(w) != p; }, 120)) {
        state.SkipWithError("the frame showing picture q never showed");
        return;
    }
    v.settle();
    const std::string q = v.region(w);
    if (p.empty() || q.empty() || !back_to_start(v, w, restart, first_title, p)) {
        state.SkipWithError("the first frame never showed again");
        return;
    }
    // The first movie of a viewer meets fresh buffers (the reading ahead's
    // among them): one untimed movie first, so that the runs compare with the
    // warm peer; its figure is reported on its own (first_ms_per_frame).
    const movie_run first = play_on_screen(v, w, x, y, last_title, q, p);
    if (first.seconds < 0 || !back_to_start(v, w, restart, first_title, p)) {
        state.SkipWithError("the first movie never showed the last frame, or never ended");
        return;
    }
    state.counters["first_ms_per_frame"] = 1000 * first.seconds / (frames - 1);
    double screen = 0, read = 0;
    int runs = 0, changes = 0, strange = 0;
    for (auto _ : state) {
        const movie_run r = play_on_screen(v, w, x, y, last_title, q, p);
        if (r.seconds < 0) {
            state.SkipWithError("the movie never showed the last frame, or never ended");
            return;
        }
        double own = 0;
        for (int i = 2; i <= frames; i++) {
            const double s = read_frame(i);
            if (s < 0) {
                state.SkipWithError("a frame of the series could not be read");
                return;
            }
            own += s;
        }
        state.SetIterationTime(r.seconds);
        screen += r.seconds;
        read += own;
        runs++;
        changes += r.changes;
        strange += r.strange;
        if (!back_to_start(v, w, restart, first_title, p)) {
            state.SkipWithError("the first frame never showed again");
            return;
        }
    }
    const int steps = runs * (frames - 1);
    const double ms_per_frame = steps ? 1000 * screen / steps : 0, peer_ms = steps ? 1000 * read / steps : 0;
    state.counters["frames_per_second"] = screen > 0 ? steps / screen : 0;
    state.counters["ms_per_frame"] = ms_per_frame;
    state.counters["peer_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms_per_frame / peer_ms : 0;
    state.counters["frames_seen"] = runs ? double(changes) / runs : 0;
    state.counters["frames_strange"] = runs ? double(strange) / runs : 0;
}

void BM_screen_movie_pilatus_vs_read(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    int x = 0, y = 0;
    // Only the series is listed: the movie walks the listed files and ends
    // after the last of them.
    if (!ready_to_step(state, v, step_series(1), "", "increment_files", &w, &x, &y, "movie_pushButton",
                       {"VESK_PATTERN=step_*.cbf"}))
        return;
    const std::string dir = bench_dir();
    movie_against_read(state, v, w, x, y, STEP_SERIES_FRAMES, "Vesk - " + step_series(1),
                       "Vesk - " + step_series(STEP_SERIES_FRAMES), "load_image " + step_series(2) + "\n",
                       "Vesk - " + step_series(2), "load_image " + step_series(1) + "\n",
                       [&dir](int i) { return own_read(dir + "/" + step_series(i)); });
}
BENCHMARK(BM_screen_movie_pilatus_vs_read)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_screen_movie_eiger_vs_read(benchmark::State &state)
{
    remote_viewer v;
    Window w = 0;
    int x = 0, y = 0;
    const std::string of = "/" + std::to_string(STEP_STACK_FRAMES) + ")";
    if (!ready_to_step(state, v, "eiger_steps.h5", " (1" + of, "increment_slabs", &w, &x, &y, "movie_pushButton",
                       {"VESK_PATTERN=eiger_steps.h5"}))
        return;
    const std::string path = bench_dir() + "/eiger_steps.h5";
    movie_against_read(state, v, w, x, y, STEP_STACK_FRAMES, "Vesk - eiger_steps.h5 (1" + of,
                       "Vesk - eiger_steps.h5 (" + std::to_string(STEP_STACK_FRAMES) + of, "slab 2\n",
                       "Vesk - eiger_steps.h5 (2" + of, "slab 1\n", [&path](int i) {
                           current_slab = i - 1;
                           slab_thickness = 1;
                           return own_read(path);
                       });
}
BENCHMARK(BM_screen_movie_eiger_vs_read)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_user_waits
