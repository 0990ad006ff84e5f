// Program start-up: the pre-scan, the version line and the interactive start.
#include "app/startup.h"

#include "app/options.h"
#include "app/usage.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/safety.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

int no_default_win_pos = 0;
int win_pos_delta_x = 0, win_pos_delta_y = 0;
char font_dir[FONT_DIR_SIZE];
int skip_font_path = 0;

void prescan_arguments(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        // A consumed value replaces the word for the comparisons still to come.
        const char *arg = argv[i];
        if (strcmp(arg, "-sa") == 0) standalone = 1;
        if (strcmp(arg, "-help") == 0) print_usage();
        if (strcmp(arg, "-HELP") == 0) print_long_usage();
        if (strcasecmp(arg, "-version") == 0) {
            print_version();
            exit(0);
        }
        if (strcmp(arg, "-no_default_win_pos") == 0) no_default_win_pos = 1;
        if (strcmp(arg, "-win_pos_delta_x") == 0) {
            if (i + 1 >= argc) print_usage();
            arg = argv[++i];
            win_pos_delta_x = lenient_int(arg);
        }
        if (strcmp(arg, "-win_pos_delta_y") == 0) {
            if (i + 1 >= argc) print_usage();
            arg = argv[++i];
            win_pos_delta_y = lenient_int(arg);
        }
        if (strcmp(arg, "-nofp") == 0) skip_font_path = 1;
        if (strcmp(arg, "-fp") == 0) {
            if (i + 1 >= argc) print_usage();
            arg = argv[++i];
            if (strlen(arg) >= sizeof font_dir) {
                fprintf(stderr, "vesk: value of -fp is too long (at most %zu characters)\n",
                        sizeof font_dir - 1);
                fflush(stderr);
                print_usage();
            }
            copy_bounded(font_dir, sizeof font_dir, arg);
        }
        if (strcmp(arg, "-display") == 0) skip_font_path = 1;
        if (strcmp(arg, "-find_peaks") == 0) {
            standalone = 1;
            find_peaks_mode = 1;
        }
        if (strcmp(arg, "-printheader") == 0) print_header_flag = 1;
    }
}

void print_version()
{
    format_bounded(message_text, sizeof message_text, "Vesk Version %d.%d.%d", 1, 9, 14);
    if (debug_mode || verbose_mode)
        fprintf(stderr, "%s %s %s\n", message_text, __DATE__, __TIME__);
    else
        fprintf(stderr, "%s\n", message_text);
    fprintf(stderr, "vesk is free software: a viewer for X-ray area-detector diffraction images.\n");
    fflush(stderr);
}

int file_readable(const char *path)
{
    if (!path || !path[0]) return 0;
    return file_openable(path);
}

namespace {

// The working path of the font-path step: the directory, a "/" and "fonts".
constexpr size_t FONT_PATH_SIZE = 128;

}  // namespace

int font_path_error_handler(Display *, XErrorEvent *)
{
    fprintf(stderr, "vesk error: Bad font path...\n");
    return 1;
}

void set_font_path()
{
    const char *ruzozez = getenv("RUZOZEZ");
    const char *dir = font_dir[0] ? font_dir : ruzozez;
    if (!dir || !dir[0] || !display) return;

    std::string path(dir);
    if (path.back() != '/') path += '/';
    if (ruzozez) path += "fonts";
    if (path.size() >= FONT_PATH_SIZE) {
        fprintf(stderr, "vesk: font directory too long, font path left alone: %s\n", path.c_str());
        return;
    }

    int count = 0;
    char **current = XGetFontPath(display, &count);
    for (int i = 0; i < count; i++)
        if (path == current[i]) {
            XFreeFontPath(current);
            return;
        }

    fprintf(stderr, "Adding %s to fontpath\n", path.c_str());
    std::vector<char *> list;
    list.push_back(&path[0]);
    for (int i = 0; i < count; i++) list.push_back(current[i]);
    XErrorHandler previous = XSetErrorHandler(font_path_error_handler);
    XSetFontPath(display, list.data(), static_cast<int>(list.size()));
    XSync(display, False);
    XSetErrorHandler(previous);
    if (current) XFreeFontPath(current);
    XFlush(display);
}

void start_interactive(int argc, char **argv)
{
    // The font directory goes on the server named by DISPLAY, on a connection of
    // its own; with -display the server is another one, so the step is skipped.
    if (!skip_font_path) {
        display = XOpenDisplay(nullptr);
        if (!display) {
            static const char msg[] = "Error: Can not open display.\n";
            ssize_t written = write(2, msg, sizeof msg - 1);
            (void)written;
            exit(-1);
        }
        set_font_path();
        XCloseDisplay(display);
        display = nullptr;
    }

    // The options are parsed for real, so that usage errors and the version line
    // come as they will; the toolkit, the windows and the event loop come later.
    parse_options(argc, argv);
    fprintf(stderr, "vesk: the interactive viewer is not available yet; "
                    "use -sa, -printheader with -sa, or -find_peaks\n");
    fflush(stderr);
    exit(-1);
}
