// A private Xvfb server for GUI unit tests.
//
//   xvfb_server x;
//   std::string why;
//   if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
//   ASSERT_TRUE(x.start(&why)) << why;
//   ... connect to x.display_name ...
//   (x.stop() or the destructor ends the server)
//
// The server picks a free display number itself (-displayfd), so tests running
// in parallel never race for one, and it is ready for clients as soon as start()
// returns. The font path is pinned to the misc fonts; TCP is off. The server
// dies with the test process (PR_SET_PDEATHSIG) even if the test crashes.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timeout_factor.h"

// Every bound a GUI test waits for, scaled by VESK_TEST_TIMEOUT_FACTOR (1
// unless set; a loaded machine sets it higher). The bounds only end waits
// whose condition never comes; a verdict never depends on them.

inline double scaled_seconds(double seconds) { return seconds * timeout_factor(); }

inline const char *xvfb_path()
{
    static const char *const candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
    for (const char *p : candidates)
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

inline bool xvfb_available() { return xvfb_path() != nullptr; }

struct xvfb_server {
    pid_t pid = -1;
    pid_t owner = -1;  // the process that started it: a forked child leaves it running
    int display_number = -1;
    std::string display_name;  // ":N"

    xvfb_server() = default;
    xvfb_server(const xvfb_server &) = delete;
    xvfb_server &operator=(const xvfb_server &) = delete;
    ~xvfb_server() { stop(); }

    // Starts the server with a screen of width x height x screen_depth bits
    // (8 gives a PseudoColor screen, 16 and 24 TrueColor). Returns false with
    // the reason in *why when it cannot.
    bool start(std::string *why, int width = 640, int height = 480,
               const char *font_path = "/usr/share/fonts/X11/misc", int screen_depth = 24)
    {
        const char *xvfb = xvfb_path();
        if (!xvfb) return fail(why, "Xvfb not found");
        int fds[2];
        if (pipe(fds) != 0) return fail(why, std::string("pipe: ") + strerror(errno));

        const std::string fd_arg = std::to_string(fds[1]);
        const std::string screen =
            std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(screen_depth);
        // -noreset: a server whose last client leaves resets itself, and a
        // connection made meanwhile (the next test's, from a shared server)
        // is refused; a client's resources go with its connection anyway.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_arg, "-screen", "0", screen};
        args.insert(args.end(), {"-nolisten", "tcp", "-noreset", "-fp", font_path});
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);

        const pid_t parent = getpid();
        owner = parent;
        pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return fail(why, std::string("fork: ") + strerror(errno));
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            close(fds[0]);
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(xvfb, argv.data());
            _exit(127);
        }
        close(fds[1]);

        // The display number arrives as a line once the server accepts clients.
        std::string number;
        for (;;) {
            struct pollfd p = {fds[0], POLLIN, 0};
            int r = poll(&p, 1, int(scaled_seconds(20.0) * 1000));
            if (r <= 0) break;
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return fail(why, "Xvfb did not report a display number");
        }
        display_number = atoi(number.c_str());
        display_name = ":" + number;
        return true;
    }

    // A TERM that reaches Xvfb just before it goes to sleep waiting for
    // clients is noticed only when it wakes (up to ten minutes later): the
    // signal is sent again until the server has ended, and after a bound it
    // is killed.
    void stop()
    {
        if (pid > 0 && getpid() == owner) {
            kill(pid, SIGTERM);
            const auto start = std::chrono::steady_clock::now();
            auto last = start;
            int status;
            for (;;) {
                const pid_t r = waitpid(pid, &status, WNOHANG);
                if (r == pid || (r < 0 && errno != EINTR)) break;
                usleep(5000);
                const auto now = std::chrono::steady_clock::now();
                if (now - last >= std::chrono::milliseconds(200)) {
                    const bool too_long = now - start > std::chrono::duration<double>(scaled_seconds(10.0));
                    kill(pid, too_long ? SIGKILL : SIGTERM);
                    last = now;
                }
            }
        }
        pid = -1;
        display_number = -1;
        display_name.clear();
    }

private:
    static bool fail(std::string *why, const std::string &text)
    {
        if (why) *why = text;
        return false;
    }
};

// A server shared by the tests of a program that ask for the same screen,
// started at the first request and ended with the program: each test opens
// a connection of its own, and closing it frees all it made there (windows,
// pixmaps, colour cells, colormaps). Null, with the reason in *why, when it
// cannot start.
inline xvfb_server *shared_xvfb_server(std::string *why, int width, int height, const char *font_path,
                                       int screen_depth)
{
    static std::map<std::string, std::unique_ptr<xvfb_server>> servers;
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + "x" +
                            std::to_string(screen_depth) + " " + font_path;
    std::unique_ptr<xvfb_server> &s = servers[key];
    if (!s) {
        s = std::make_unique<xvfb_server>();
        if (!s->start(why, width, height, font_path, screen_depth)) {
            s.reset();
            return nullptr;
        }
    }
    return s.get();
}
