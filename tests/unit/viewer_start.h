// The one way the tests start the whole viewer: on a private Xvfb, through the
// program's own start-up (the arguments as main reads them, the toolkit, every
// window, the display initialisation), without its event loop, which the test
// runs instead. Every wait is bounded by a limit scaled by
// VESK_TEST_TIMEOUT_FACTOR; a viewer whose main window never appears is a
// failure with its reason, never a pass.
//
//   std::string why;
//   XtAppContext app = start_viewer(server.display_name, {"-nofp", image}, first_load::now, &why);
//   ASSERT_NE(app, nullptr) << why;
//
// In this process the program's globals and toolkit belong to the viewer for
// the rest of the process, as they do in the program (end_viewer() forgets
// them where a later suite starts one of its own). A test that needs a
// program of its own runs the viewer in a child with run_in_child(): the
// viewer ends with the child, killed at the latest when its time is up.
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "windows/frame.h"
#include "motif_app_fixture.h"
#include "xvfb_fixture.h"

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The program's font table names fonts of the 75 and 100 dpi folders.
constexpr const char *VIEWER_FONT_PATH =
    "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi";

// The start-up's first load (the work procedure that reads the image named on
// the command line).
enum class first_load {
    in_event_loop,  // at the toolkit's first idle moment, in the test's own event loop
    now,            // at once: start_viewer returns once the image is shown
    left_out,       // never: the test reads what it needs itself
};

// Whether the viewer's main window is on the screen.
inline bool main_window_viewable()
{
    if (!display || !main_shell || !XtIsRealized(main_shell)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display, XtWindow(main_shell), &a) && a.map_state == IsViewable;
}

// Dispatches the server's events and the toolkit's timers, but no work
// procedure, until the main window is on the screen; false after `seconds`
// (scaled).
inline bool wait_for_main_window(XtAppContext app, double seconds)
{
    const XtInputMask events = XtIMXEvent | XtIMTimer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(seconds));
    for (;;) {
        XSync(display, False);
        while (XtAppPending(app) & events) XtAppProcessEvent(app, events);
        if (main_window_viewable()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 5);
    }
}

// Starts the viewer in this process as main does with "vesk -display NAME"
// and the arguments, and waits until its main window is on the screen (and,
// with first_load::now, its first image shown). Null, with the reason in
// *why, when that does not happen within `seconds` (scaled).
inline XtAppContext start_viewer(const std::string &display_name, const std::vector<std::string> &arguments,
                                 first_load load, std::string *why, double seconds = 30.0)
{
    // The toolkit may keep the argument words: they live as long as the process.
    static std::deque<std::vector<std::string>> kept;
    std::vector<std::string> &words =
        kept.emplace_back(std::vector<std::string>{"vesk", "-display", display_name});
    words.insert(words.end(), arguments.begin(), arguments.end());
    static std::deque<std::vector<char *>> kept_argv;
    std::vector<char *> &argv = kept_argv.emplace_back();
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = int(words.size());

    prescan_arguments(argc, argv.data());
    XtAppContext app = set_up_interactive(argc, argv.data());
    if (load != first_load::in_event_loop && startup_work_proc_id) {
        XtRemoveWorkProc(startup_work_proc_id);
        startup_work_proc_id = 0;
    }
    if (!wait_for_main_window(app, seconds)) {
        *why = "the viewer's main window did not appear on " + display_name;
        return nullptr;
    }
    if (load == first_load::now) {
        startup_work_proc(nullptr);
        if (!pump_events_until(
                app, display, [] { return image_shown != 0; }, seconds)) {
            *why = "the first image was never shown";
            return nullptr;
        }
    }
    return app;
}

// What a child process made of its body (run_in_child).
struct child_result {
    bool finished = false;  // the body returned and its whole text arrived
    int status = -1;        // the child's exit status; -1 when killed after the time limit
    std::string text;       // what the body returned
    std::string err;        // the child's standard error (when asked for)
};

inline std::string read_file_text(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// Runs body in a forked child (which dies with this process) for at most
// `seconds` (scaled), then kills it. The body's text comes back through a
// pipe behind a mark the child writes only when body returned; with
// capture_err the child's standard error goes to a file read afterwards.
inline child_result run_in_child(const std::function<std::string()> &body, double seconds,
                                 bool capture_err = false)
{
    child_result result;
    char err_path[] = "/tmp/vesk_child_err_XXXXXX";
    const int err_fd = capture_err ? mkstemp(err_path) : -1;
    int fds[2];
    if ((capture_err && err_fd < 0) || pipe(fds) != 0) {
        if (err_fd >= 0) {
            close(err_fd);
            unlink(err_path);
        }
        result.text = "cannot make the child's pipe or error file\n";
        return result;
    }
    static const std::string mark = "\nbody returned\n";
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        if (err_fd >= 0) dup2(err_fd, 2);
        const std::string out = body() + mark;
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) _exit(2);
            done += size_t(n);
        }
        close(fds[1]);
        fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    if (err_fd >= 0) close(err_fd);
    if (pid < 0) {
        close(fds[0]);
        if (capture_err) unlink(err_path);
        result.text = "cannot fork the child\n";
        return result;
    }
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(seconds));
    bool killed = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.finished =
        text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0;
    result.text = result.finished ? text.substr(0, text.size() - mark.size()) : text;
    if (capture_err) {
        result.err = read_file_text(err_path);
        unlink(err_path);
    }
    return result;
}
