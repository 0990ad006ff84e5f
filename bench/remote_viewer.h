// The built viewer on a private Xvfb (1280 x 1024, 24-bit TrueColor) with
// -socket, driven from outside as a remote-control client drives it: lines
// sent on the socket, the screen read back from the X server. For the
// benchmarks that time what a user waits for.
#pragma once

#include "bench/bench_common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/xvfb_fixture.h"

namespace bench {

using clock_type = std::chrono::steady_clock;

inline bool eventually(const std::function<bool()> &condition, double seconds = 60)
{
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    return true;
}

// The port of the viewer's "listening on socket port N" line, once the line
// is whole in its log; 0 before that. Read by hand: std::regex makes gcc's
// sanitizer builds warn inside the standard library.
inline int listening_port(const std::string &log)
{
    static const std::string marker = "listening on socket port ";
    const size_t at = log.find(marker);
    if (at == std::string::npos) return 0;
    size_t end = at + marker.size();
    long port = 0;
    while (end < log.size() && log[end] >= '0' && log[end] <= '9' && port <= 65535)
        port = port * 10 + (log[end++] - '0');
    if (end == at + marker.size() || end >= log.size() || log[end] != '\n') return 0;
    return port > 0 && port <= 65535 ? int(port) : 0;
}

inline std::string viewer_path()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/vesk";
}

class remote_viewer {
public:
    // more_env: further NAME=VALUE settings of the viewer's environment.
    bool start(std::string *why, const std::vector<std::string> &more_env = {})
    {
        dir_ = bench_dir();
        if (!xvfb_available()) return fail(why, "Xvfb is not installed");
        const std::string viewer = viewer_path();
        if (access(viewer.c_str(), X_OK) != 0) return fail(why, "the viewer was not built beside the benchmarks");
        if (!server_.start(why, 1280, 1024,
                           "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi", 24))
            return false;

        // Each viewer of a run its own log: a benchmark may drive two.
        static int viewers = 0;
        log_ = dir_ + "/socket_viewer" + (viewers++ ? "_" + std::to_string(viewers) : std::string()) + ".err";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&files, dir_.c_str());
        std::vector<std::string> env = {"DISPLAY=" + server_.display_name, "VESK_DISPLAY_PORT=0",
                                        "NO_VESK_BEAM_CENTER=1", "PATH=/usr/bin:/bin"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {viewer, "-nofp", "-socket"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) return fail(why, "cannot start the viewer");

        int port = 0;
        if (!eventually([&] { return (port = listening_port(log_text())) != 0; }, 30))
            return fail(why, "the viewer did not start listening");

        sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return fail(why, "cannot connect");

        // A window that shrinks under a pixel read is no reason to stop.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        dpy_ = XOpenDisplay(server_.display_name.c_str());
        if (!dpy_) return fail(why, "cannot open the display");
        return true;
    }

    ~remote_viewer()
    {
        if (sock_ >= 0) {
            send("exit\n");
            close(sock_);
        }
        if (pid_ > 0) {
            int status = 0;
            if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (dpy_) XCloseDisplay(dpy_);
    }

    void send(const std::string &text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(sock_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    std::string log_text() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A marker behind what was sent: true once the viewer has run it.
    std::string marker() { return "sync_" + std::to_string(++marks_); }
    bool ran(const std::string &mark)
    {
        // Only the part written since the last look is read.
        std::ifstream in(log_);
        in.seekg(static_cast<std::streamoff>(seen_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tail_ += chunk;
        seen_ += chunk.size();
        const bool found = tail_.find("\"" + mark + "\"\n") != std::string::npos;
        if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
        return found;
    }

    Window window_titled(const std::string &title)
    {
        Window root = DefaultRootWindow(dpy_), parent, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; i++) {
            char *name = nullptr;
            if (XFetchName(dpy_, children[i], &name) && name && title == name) found = children[i];
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return found;
    }

    unsigned long pixel_at(Window w, int x, int y)
    {
        XImage *image = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    }

    bool window_size(Window w, int *width, int *height)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a)) return false;
        *width = a.width;
        *height = a.height;
        return true;
    }

    Display *display() const { return dpy_; }

    // The pixels of a 200 x 200 region in the middle of the window (fewer
    // when the window is smaller); empty when it cannot be read.
    std::string region(Window w)
    {
        int width = 0, height = 0;
        if (!window_size(w, &width, &height) || width < 1 || height < 1) return "";
        const int rw = width < 200 ? width : 200, rh = height < 200 ? height : 200;
        XImage *image = XGetImage(dpy_, w, (width - rw) / 2, (height - rh) / 2, unsigned(rw), unsigned(rh),
                                  AllPlanes, ZPixmap);
        if (!image) return "";
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(rh));
        XDestroyImage(image);
        return bytes;
    }

    // Seconds from sending the line until the region of the window differs
    // from what it showed before; negative when it never changes.
    double until_region_changes(Window w, const std::string &line, double limit = 120)
    {
        const std::string before = region(w);
        const auto start = clock_type::now();
        send(line);
        if (!eventually(
                [&] {
                    const std::string now = region(w);
                    return !now.empty() && now != before;
                },
                limit))
            return -1;
        return std::chrono::duration<double>(clock_type::now() - start).count();
    }

    // Waits until the viewer has run every line sent so far.
    bool settle()
    {
        const std::string mark = marker();
        send(mark + "\n");
        return eventually([&] { return ran(mark); });
    }

private:
    static bool fail(std::string *why, const std::string &text)
    {
        *why = text;
        return false;
    }

    std::string dir_, log_, tail_;
    size_t seen_ = 0;
    int marks_ = 0;
    xvfb_server server_;
    pid_t pid_ = -1;
    int sock_ = -1;
    Display *dpy_ = nullptr;
};

}  // namespace bench
