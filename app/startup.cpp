// Program start-up: the pre-scan, the version line and the interactive start.
#include "app/startup.h"

#include "app/autoload.h"
#include "app/display_init.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/usage.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/child_read.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "imagedisplay/display.h"
#include "windows/background_window.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/help_window.h"
#include "windows/image_window.h"
#include "windows/info_window.h"
#include "windows/line_window.h"
#include "windows/load_window.h"
#include "windows/magnify_window.h"
#include "windows/predictions_window.h"
#include "windows/properties_window.h"
#include "windows/save_window.h"
#include "windows/settings_window.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"

#include <Xm/Protocols.h>
#include <Xm/RepType.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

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
            end_program(0);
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
                fprintf(stderr, "vesk: value of -fp is too long (at most %zu characters)\n", sizeof font_dir - 1);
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
    format_bounded(message_text, sizeof message_text, "Vesk Version %s", VESK_VERSION);
    if (debug_mode || verbose_mode)
        fprintf(stderr, "%s %s %s\n", message_text, __DATE__, __TIME__);
    else
        fprintf(stderr, "%s\n", message_text);
    fprintf(stderr, "vesk is free software: a viewer for X-ray area-detector diffraction images.\n");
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

namespace {

// "Error: Can not open display." and "No Visual." go out with a plain write.
[[noreturn]] void fatal_write(const char *msg)
{
    ssize_t written = write(2, msg, strlen(msg));
    (void)written;
    end_program(-1);
}

// The main shell: visual arguments, border, title, default position, size.
Widget create_main_shell()
{
    arg_list list;
    args_begin(&list);
    args_add_color(&list, top_level, XmNborderColor, "Black");
    args_add(&list, XmNmappedWhenManaged, True);
    args_add(&list, XmNtitle, reinterpret_cast<XtArgVal>("Vesk"));
    args_add_default_position(&list, 608, 31);
    args_add(&list, XmNwidth, 600);
    args_add(&list, XmNheight, 600);
    return XtCreatePopupShell("Vesk", topLevelShellWidgetClass, top_level, list.args, list.count);
}

}  // namespace

XtWorkProcId startup_work_proc_id = 0;

Boolean startup_work_proc(XtPointer)
{
    // Returning True removes the procedure; the id is forgotten with it.
    startup_work_proc_id = 0;
    autoload_poll(nullptr, nullptr);
    return True;
}

void set_up_display()
{
    // The visual, the colour levels and the pixel width.
    if (use_gl) {
        getvisual_gl(display);
    } else if (getvisual(display) != 0) {
        int result = -1;
        if (visual_class == -1 && visual_id == 0) {
            visual_class = PseudoColor;
            result = getvisual(display);
        }
        if (result != 0) fatal_write("No Visual.\n");
    }
    if (visual_class == TrueColor) {
        direct_pixels = 1;
        if (ncolors == 64) ncolors = 1024;
    } else if (visual_class == StaticGray || visual_class == StaticColor) {
        direct_pixels = 1;
    } else {
        direct_pixels = 0;
    }
    bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
    if (debug_mode) fprintf(stderr, "bytes_per_pixel=%d\n", bytes_per_pixel);

    // Colours, fonts and the screen size.
    setup_colormap();
    load_font_table(display);
    screen_width = WidthOfScreen(XtScreen(top_level));
    screen_height = HeightOfScreen(XtScreen(top_level));
    if (verbose_mode) fprintf(stderr, "Screen is %d x %d pixels\n", screen_width, screen_height);
}

void create_dialog_windows(Widget parent)
{
    vesk_helpDialog = create_help_window(parent);
    settingWindow = create_settings_window(parent);
    propertyWindow = create_properties_window(parent);
    lineWindow = create_line_window(parent);
    controlWindow = create_control_window(parent);
    XtManageChild(controlWindow);
    magnifyWindow = create_magnify_window(parent);
    fc_dialog = create_load_window(parent);
    backgroundWindow = create_background_window(parent);
    saveWindow_form = create_save_window(parent);
    infoWindow = create_info_window(parent);
    predWindow = create_predictions_window(parent);
    statWindow = create_statistics_window(parent);
}

void create_viewer_windows()
{
    // The dialog windows, each from its builder.
    create_dialog_windows(top_level);

    // The main shell with the image window in it.
    main_shell = create_main_shell();
    imageWindow = create_image_window(main_shell);
    XtManageChild(imageWindow);
    XtPopup(XtParent(imageWindow), XtGrabNone);
    XtManageChild(controlWindow);
}

XtAppContext set_up_interactive(int argc, char **argv)
{
    // The font directory goes on the server named by DISPLAY, on a connection
    // of its own; with -display the server is another one, so the step is skipped.
    if (!skip_font_path) {
        display = XOpenDisplay(nullptr);
        if (!display) fatal_write("Error: Can not open display.\n");
        set_font_path();
        XCloseDisplay(display);
        display = nullptr;
    }

    // Toolkit, converters, the error handler that ignores errors.
    XtAppContext app = nullptr;
    install_window_hooks();
    top_level = XtVaAppInitialize(&app, "Vesk", nullptr, 0, &argc, argv, nullptr, nullptr);
    register_xmstring_converters(app);
    XmRepTypeInstallTearOffModelConverter();
    XSetErrorHandler(x_error_handler);
    display = XtDisplay(top_level);

    // Every option, with what the toolkit left of the arguments.
    parse_options(argc, argv);

    // Visual, colours, fonts and screen size.
    set_up_display();

    // The dialog windows and the main shell.
    create_viewer_windows();

    // The window manager's close ends the program with status 1.
    Atom delete_window = XmInternAtom(display, const_cast<char *>("WM_DELETE_WINDOW"), True);
    XtVaSetValues(main_shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    if (delete_window != None) XmAddWMProtocolCallback(main_shell, delete_window, exit_activateCb, nullptr);

    // The display state, then the start-up work once the main loop runs;
    // from here on X errors get Xlib's default handler again.
    init_display();
    startup_work_proc_id = XtAppAddWorkProc(app, startup_work_proc, nullptr);
    XSetErrorHandler(nullptr);
    return app;
}

void start_interactive(int argc, char **argv)
{
    prepare_read_helper();
    install_work_ahead();
    XtAppContext app = set_up_interactive(argc, argv);
    // Everything from here on happens in callbacks; the program ends by exit.
    XtAppMainLoop(app);
    end_program(0);
}
