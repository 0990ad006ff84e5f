// The window-building frame, the image, Line and Magnify windows and the
// placeholder dialogs on a real Motif toolkit under a private Xvfb; the
// autoload status line, the FIFO-safe opening and the Magnify box size.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "app/autoload.h"
#include "app/display_init.h"
#include "app/icon.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "imagedisplay/display.h"
#include "scoped_global.h"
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
#include "xvfb_fixture.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "timeout_factor.h"

namespace test_viewer_frame {

namespace {

TEST(StatusLine, CounterAndPath)
{
    // Rules shown by the rows: blanks around the path are dropped and those inside kept; no number
    // gives 0 and no path; a number with no blank after it gives no path; one that is too large
    // stops at 2147483647.
    struct status_case {
        const char *line;
        int count;
        const char *path;
    } cases[] = {
        {"12 /data/x_001.img\n", 12, "/data/x_001.img"},
        {"  7\t\t/data/with blanks.img   \n", 7, "/data/with blanks.img"},
        {"0 /data/a.img", 0, "/data/a.img"},
        {"5\n", 5, ""},
        {"5/data/a.img\n", 5, ""},  // no blank between counter and path
        {"abc /data/a.img\n", 0, ""},
        {"", 0, ""},
        {"-3 b.img", -3, "b.img"},
        {"99999999999 c.img", 2147483647, "c.img"},
    };
    for (const status_case &c : cases) {
        char path[64];
        EXPECT_EQ(parse_status_line(c.line, path, sizeof path), c.count) << c.line;
        EXPECT_STREQ(path, c.path) << c.line;
    }
    // A path longer than the buffer is cut, never overflows.
    char small[8];
    // Eight bytes hold seven characters and the terminator: /a/very.
    EXPECT_EQ(parse_status_line("1 /a/very/long/path.img", small, sizeof small), 1);
    EXPECT_STREQ(small, "/a/very");
}

// Runs call on a thread of its own; true when it returned within seconds.
// One still there then waits in an open of the FIFO: the FIFO is given a
// writer, which ends that open, so that the test fails instead of holding
// the suite.
template <typename Call> bool returned_within(double seconds, const std::string &fifo, Call call)
{
    // Set by the new thread once call has come back; the waits below watch this instead of the
    // thread, whose join has no time limit.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread caller([&] {
        call();
        done.set_value();
    });
    // Taken before the FIFO is given a writer, so a call freed by the loop below still counts as
    // late.
    const bool in_time = finished.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    // Over at once when the call came back in time. Otherwise it tries again every 10 ms, as the
    // call may open the FIFO more than once.
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // With O_NONBLOCK an open for writing fails at once while no reader has the FIFO open or
        // is waiting, so this thread cannot hang in its turn.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    // The thread uses call and done by reference, so it must have ended before this function
    // returns.
    caller.join();
    return in_time;
}

TEST(OpenRegularFile, OnlyRegularFilesAndNoWaitOnFifos)
{
    const scratch_dir dir_folder("/tmp/vesk_open_XXXXXX");
    ASSERT_TRUE(dir_folder);
    const std::string dir = dir_folder.path();
    const std::string file = dir + "/plain.txt";
    const std::string fifo = dir + "/pipe";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("1 image.img\n", f);
    fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    FILE *r = open_regular_file(file.c_str());
    ASSERT_NE(r, nullptr);
    char line[32] = {};
    EXPECT_NE(fgets(line, sizeof line, r), nullptr);  // reads normally (blocking mode restored)
    EXPECT_STREQ(line, "1 image.img\n");
    fclose(r);
    EXPECT_EQ(file_openable(file.c_str()), 1);

    // A FIFO without a writer would block an ordinary open: refused at once.
    const double bound = 10 * timeout_factor();
    // Filled on the other thread; returned_within joins that thread before it returns, so reading
    // it afterwards is no race.
    FILE *from_fifo = nullptr;
    EXPECT_TRUE(returned_within(bound, fifo, [&] { from_fifo = open_regular_file(fifo.c_str()); }))
        << "open_regular_file still waited for a writer of a FIFO after " << bound << " s";
    EXPECT_EQ(from_fifo, nullptr);
    if (from_fifo) fclose(from_fifo);
    // -1 is neither answer, so the 0 below was returned by the call.
    int openable = -1;
    EXPECT_TRUE(returned_within(bound, fifo, [&] { openable = file_openable(fifo.c_str()); }))
        << "file_openable still waited for a writer of a FIFO after " << bound << " s";
    EXPECT_EQ(openable, 0);
    // A directory opens: the loader then tells what it is.
    EXPECT_EQ(open_regular_file(dir.c_str()), nullptr);
    EXPECT_EQ(file_openable(dir.c_str()), 1);
    EXPECT_EQ(file_openable((dir + "/missing").c_str()), 0);
    EXPECT_EQ(file_openable(""), 0);
    EXPECT_EQ(file_openable(nullptr), 0);
}

TEST(MagnifyBox, OddSideOfTheRegion)
{
    // The side is the whole quotient, plus one where that is even: 320 / 8 = 40 gives 41, 320 / 3
    // = 106 gives 107, and 5 / 16 = 0 gives 1, so even a tiny region keeps one pixel.
    EXPECT_EQ(magnify_box_side(320, 8), 41);
    EXPECT_EQ(magnify_box_side(320, 3), 107);
    EXPECT_EQ(magnify_box_side(320, 2), 161);  // 160, made odd
    EXPECT_EQ(magnify_box_side(320, 1), 321);
    EXPECT_EQ(magnify_box_side(5, 16), 1);
}

// One toolkit session on a private server for every window test.
class WindowFrame : public ::testing::Test {
protected:
    static xvfb_server *server;
    static XtAppContext app;
    static Widget shell;

    // Nothing is reported from here: every early return leaves shell null, and SetUp turns that
    // into a skip without Xvfb or a failure with it.
    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        server = new xvfb_server;
        std::string why;
        if (!server->start(&why, 1280, 1024)) {
            delete server;
            server = nullptr;
            return;
        }
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 1;
        char name[] = "vesk";
        char *argv[] = {name, nullptr};
        Display *dpy = XtOpenDisplay(app, server->display_name.c_str(), "vesk", "Vesk", nullptr, 0, &argc, argv);
        if (!dpy) return;
        // The code under test reads globals, not arguments, for the screen, so they are filled
        // here. The size is that of the server started above; args_add_default_position counts
        // from its width.
        display = dpy;
        top_level = XtVaAppCreateShell("vesk", "Vesk", applicationShellWidgetClass, dpy, nullptr);
        shell = top_level;
        screen_width = 1280;
        screen_height = 1024;
    }

    static void TearDownTestSuite()
    {
        // The widgets live as long as the process, as in the program.
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(shell, nullptr) << "the toolkit could not open the private X server";
    }

    // (The shells take over their top containers' positions: the windows'
    // places on the screen are checked end to end.)
    static Dimension width_of(Widget w)
    {
        // XtVaGetValues writes through the pointer in the resource's own size, so the variable
        // must be a Dimension, not an int.
        Dimension d = 0;
        XtVaGetValues(w, XmNwidth, &d, nullptr);
        return d;
    }
    static Dimension height_of(Widget w)
    {
        Dimension d = 0;
        XtVaGetValues(w, XmNheight, &d, nullptr);
        return d;
    }
};

xvfb_server *WindowFrame::server = nullptr;
XtAppContext WindowFrame::app = nullptr;
Widget WindowFrame::shell = nullptr;

bool has_arg(const arg_list &list, const char *name)
{
    for (Cardinal i = 0; i < list.count; i++)
        if (strcmp(list.args[i].name, name) == 0) return true;
    return false;
}

// The value of the first pair of that name, or -12345, which no test expects, where there is none.
XtArgVal arg_value(const arg_list &list, const char *name)
{
    for (Cardinal i = 0; i < list.count; i++)
        if (strcmp(list.args[i].name, name) == 0) return list.args[i].value;
    return -12345;
}

// x is the screen width plus the delta less the first figure, 1280 + 100 - 608 = 772; y is the
// delta plus the second figure, -20 + 31 = 11.
TEST_F(WindowFrame, DefaultPositionRule)
{
    scoped_global<int> dx(win_pos_delta_x, 100), dy(win_pos_delta_y, -20), no(no_default_win_pos, 0);
    arg_list list;
    args_begin(&list);
    args_add_default_position(&list, 608, 31);
    EXPECT_EQ(arg_value(list, XmNx), 1280 + 100 - 608);
    EXPECT_EQ(arg_value(list, XmNy), -20 + 31);

    // A screen narrower than K gives a negative x, passed unchanged.
    scoped_global<int> narrow(screen_width, 800);
    // Starts the list anew. arg_value returns the first match, so a pair left from before would
    // hide the new one.
    args_begin(&list);
    args_add_default_position(&list, 1256, 32);
    EXPECT_EQ(arg_value(list, XmNx), 800 + 100 - 1256);

    // With this set to 1 neither position is added at all, rather than added as zero.
    scoped_global<int> off(no_default_win_pos, 1);
    args_begin(&list);
    args_add_default_position(&list, 608, 31);
    EXPECT_FALSE(has_arg(list, XmNx));
    EXPECT_FALSE(has_arg(list, XmNy));
}

TEST_F(WindowFrame, VisualArgumentsComeFirst)
{
    arg_list list;
    {
        scoped_global<int> priv(private_colormap, 0);
        args_begin(&list);
        EXPECT_EQ(list.count, 0u);  // the default visual: nothing
    }
    scoped_global<int> priv(private_colormap, 1);
    args_begin(&list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.args[0].name, XmNcolormap);
    EXPECT_STREQ(list.args[1].name, XmNforeground);
    // A full list drops further pairs instead of writing past its end.
    for (Cardinal i = 0; i < ARG_LIST_CAPACITY + 5; i++) args_add(&list, XmNwidth, 1);
    // Two entries were there already, so of the capacity + 5 calls the last seven add nothing.
    EXPECT_EQ(list.count, ARG_LIST_CAPACITY);
}

TEST_F(WindowFrame, ImageWindowAndItsCallbacks)
{
    scoped_global<int> no(no_default_win_pos, 0);
    Widget main =
        XtVaCreatePopupShell("Vesk", topLevelShellWidgetClass, shell, XmNwidth, 600, XmNheight, 600, nullptr);
    Widget w = create_image_window(main);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w, imageWindow);
    EXPECT_STREQ(XtName(imageWindow), "imageWindow");
    EXPECT_TRUE(XtIsSubclass(imageWindow, xmBulletinBoardWidgetClass));
    EXPECT_FALSE(XtIsManaged(imageWindow));  // main manages it
    EXPECT_EQ(width_of(imageWindow), 600);
    ASSERT_NE(image_drawingArea, nullptr);
    EXPECT_STREQ(XtName(image_drawingArea), "image_drawingArea");
    EXPECT_TRUE(XtIsManaged(image_drawingArea));
    EXPECT_EQ(width_of(image_drawingArea), 600);
    EXPECT_EQ(height_of(image_drawingArea), 600);
    // Checks only that a callback is registered for each reason; the test itself calls none of
    // them.
    for (const char *reason : {XmNdestroyCallback, XmNresizeCallback, XmNexposeCallback})
        EXPECT_EQ(XtHasCallbacks(image_drawingArea, reason), XtCallbackHasSome) << reason;
}

TEST_F(WindowFrame, LineAndMagnifyWindows)
{
    scoped_global<int> no(no_default_win_pos, 0), dx(win_pos_delta_x, 0), dy(win_pos_delta_y, 0);
    ASSERT_NE(create_line_window(shell), nullptr);
    ASSERT_NE(create_magnify_window(shell), nullptr);
    EXPECT_STREQ(XtName(XtParent(lineWindow)), "veskLine");
    EXPECT_STREQ(XtName(XtParent(magnifyWindow)), "veskMagnify");
    EXPECT_TRUE(XtIsSubclass(XtParent(lineWindow), xmDialogShellWidgetClass));
    // The title read this way belongs to the shell, so it is not freed, unlike the strings from
    // XmTextGetString.
    char *title = nullptr;
    XtVaGetValues(XtParent(lineWindow), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Vesk Line");
    XtVaGetValues(XtParent(magnifyWindow), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Vesk Magnify");
    // Managing the child of a dialog shell pops the dialog up, so the windows are built unmanaged
    // and stay off the screen.
    EXPECT_FALSE(XtIsManaged(lineWindow));
    EXPECT_FALSE(XtIsManaged(magnifyWindow));
    EXPECT_EQ(width_of(line_drawingArea), 400);
    EXPECT_EQ(height_of(line_drawingArea), 150);
    EXPECT_EQ(width_of(magnify_drawingArea), 324);
    EXPECT_EQ(XtHasCallbacks(line_drawingArea, XmNexposeCallback), XtCallbackHasSome);
    EXPECT_EQ(XtHasCallbacks(magnify_drawingArea, XmNexposeCallback), XtCallbackHasSome);
}

TEST_F(WindowFrame, PlaceholderDialogsCarryTheirNames)
{
    struct dialog_case {
        // The builders take the parent and return the container, not the dialog shell; that shell
        // is the container's parent.
        Widget (*build)(Widget);
        const char *shell_name, *title, *container;
        bool is_form;
    } cases[] = {
        {create_help_window, "veskHelp", "Vesk Help", "vesk_helpDialog", false},
        {create_settings_window, "veskSetting", "Vesk Settings", "settingWindow", false},
        {create_properties_window, "veskProperty", "Vesk Properties", "propertyWindow", false},
        {create_control_window, "veskControl", "Vesk Control", "controlWindow", true},
        {create_load_window, "veskLoad", "Vesk Load", "fc_dialog", true},
        {create_background_window, "veskBackground", "Vesk Background", "backgroundWindow", true},
        {create_save_window, "veskSave", "Vesk Save", "saveWindow", true},
        {create_info_window, "veskInfo", "Vesk Info", "infoWindow", true},
        {create_predictions_window, "veskPred", "Vesk Predictions", "predWindow", false},
        {create_statistics_window, "veskStat", "Vesk Statistics", "statWindow", false},
    };
    scoped_global<int> no(no_default_win_pos, 1);
    for (const dialog_case &c : cases) {
        Widget w = c.build(shell);
        ASSERT_NE(w, nullptr) << c.container;
        EXPECT_STREQ(XtName(w), c.container);
        EXPECT_EQ(bool(XtIsSubclass(w, xmFormWidgetClass)), c.is_form) << c.container;
        EXPECT_FALSE(XtIsManaged(w)) << c.container;
        EXPECT_STREQ(XtName(XtParent(w)), c.shell_name);
        char *title = nullptr;
        XtVaGetValues(XtParent(w), XmNtitle, &title, nullptr);
        EXPECT_STREQ(title, c.title);
    }
    EXPECT_STREQ(XtName(saveWindow_form), "saveWindow");
    EXPECT_STREQ(XtName(fc_dialog), "fc_dialog");
}

TEST_F(WindowFrame, BusyStateAndMessageArea)
{
    scoped_global<int> sa(standalone, 0);
    Widget board = XmCreateBulletinBoard(shell, const_cast<char *>("board"), nullptr, 0);
    Widget field = XmCreateTextField(board, const_cast<char *>("veskworking_text"), nullptr, 0);
    Widget area = XmCreateText(board, const_cast<char *>("textwindow"), nullptr, 0);
    // A text widget starts as a single line; the messages need several.
    XtVaSetValues(area, XmNeditMode, XmMULTI_LINE_EDIT, nullptr);
    // The messages go to the widget in this global, so it must point to the area before the first
    // one.
    scoped_global<Widget> text(textwindow, area);
    install_window_hooks();

    set_busy(field, 1);
    char *value = XmTextFieldGetString(field);
    EXPECT_STREQ(value, "Working...");
    XtFree(value);
    {
        // While a movie runs nothing changes.
        scoped_global<int> movie(movie_forward_running, 1);
        // Would clear the field, but movie_forward_running is 1; the same call after the block
        // does clear it.
        set_busy(field, 0);
        value = XmTextFieldGetString(field);
        EXPECT_STREQ(value, "Working...");
        XtFree(value);
    }
    set_busy(field, 0);
    value = XmTextFieldGetString(field);
    EXPECT_STREQ(value, "");
    XtFree(value);

    // Each of the two calls adds a newline of its own, so a message that already ends in one
    // leaves an empty line after it.
    post_message("first");
    post_message("second\n");
    value = XmTextGetString(area);
    EXPECT_STREQ(value, "first\nsecond\n\n");
    XtFree(value);
    // A message too long for the working line is cut, its newline kept.
    std::string longer(3000, 'x');
    append_message(longer.c_str());
    value = XmTextGetString(area);
    const std::string all(value);
    XtFree(value);
    // The text so far has 14 characters; of the 3000 letters 1046 are kept and one newline is
    // added, 1061 in all.
    EXPECT_EQ(all.size(), std::string("first\nsecond\n\n").size() + 1046 + 1);
    EXPECT_EQ(all.back(), '\n');
}

TEST_F(WindowFrame, PopupMenuPostsOnlyForItsButton)
{
    Widget area = XmCreateDrawingArea(shell, const_cast<char *>("area"), nullptr, 0);
    XtManageChild(area);
    Widget menu = XmCreatePopupMenu(area, const_cast<char *>("menu"), nullptr, 0);
    // The menu is for button 3: a press of button 1 must leave it down, and the same event with
    // button 3 must post it.
    XtVaSetValues(menu, XmNwhichButton, 3, nullptr);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xbutton.type = ButtonPress;
    event.xbutton.display = display;
    event.xbutton.button = 1;
    event.xbutton.x_root = 40;
    event.xbutton.y_root = 50;
    Boolean go_on = True;
    post_popup_menu(area, menu, &event, &go_on);
    EXPECT_FALSE(XtIsManaged(menu));
    event.xbutton.button = 3;
    post_popup_menu(area, menu, &event, &go_on);
    EXPECT_TRUE(XtIsManaged(menu));
    // Takes the menu down again, as the shell and the display are shared with the tests that
    // follow.
    XtUnmanageChild(menu);
}

TEST_F(WindowFrame, LineExposureWithAnUnknownRubberBandMode)
{
    // 7 is no known mode; with line_window_mode at 2 the exposure goes by rb_mode and reports it.
    scoped_global<int> mode(line_window_mode, 2), band(rb_mode, 7);
    testing::internal::CaptureStderr();
    line_dA_exposeCallback(nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad rb_mode: 7\n");
    // The histogram and the known profiles report nothing.
    scoped_global<int> known(rb_mode, 3);
    testing::internal::CaptureStderr();
    line_dA_exposeCallback(nullptr, nullptr, nullptr);
    // Set only now, so the exposure above ran as a profile with rb_mode 3 and the next one runs as
    // the histogram; one capture covers both.
    scoped_global<int> histogram(line_window_mode, 0);
    line_dA_exposeCallback(nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WindowFrame, IconIsAThumbnailCentredOnLevelZero)
{
    // A 64 x 32 image of one value: without a window manager's hints the icon is
    // 64 x 64, the thumbnail 64 x 32 in its middle, rows above and below in the
    // colour of level 0.
    Display *dpy = display;
    const int screen = DefaultScreen(dpy);
    std::vector<int32_t> values(64 * 32, 150);
    scoped_global<int> shown(image_shown, 1), w(image_width, 64), h(image_height, 32), bpp(bytes_per_pixel, 4);
    scoped_global<int> d(depth, DefaultDepth(dpy, screen)), dd(default_depth, DefaultDepth(dpy, screen));
    // 150 lies halfway between 100 and 200, so the thumbnail takes a level well away from 0 and
    // stands out from the filled rows.
    scoped_global<int> levels(ncolors, 16), lo(contrast_min, 100), hi(contrast_max, 200);
    scoped_global<int> no_over(show_overload, 0), no_under(show_underload, 0);
    scoped_global<Visual *> v(visual, DefaultVisual(dpy, screen)), dv(default_visual, DefaultVisual(dpy, screen));
    // Only the pointer is lent: values is declared earlier and so outlives it.
    scoped_global<int32_t *> data(marimage.data, values.data());
    // colors is a global shared with other tests; the first 16 entries, as many as ncolors, are
    // kept and put back at the end.
    XColor saved[16];
    memcpy(saved, colors, sizeof saved);
    // Sixteen different pixels, 0x100 to 0x1000. Level 0 is not pixel 0, so rows left at zero
    // would not pass for filled ones.
    for (int i = 0; i < 16; i++) colors[i].pixel = 0x000100 * (i + 1);
    Widget main =
        XtVaCreatePopupShell("Vesk", topLevelShellWidgetClass, shell, XmNwidth, 600, XmNheight, 600, nullptr);
    scoped_global<Widget> ms(main_shell, main);
    scoped_global<GC> gc(image_gc, XCreateGC(dpy, RootWindow(dpy, screen), 0, nullptr));

    make_icon_pixmap();
    // An ASSERT, as asking the server for the geometry of no pixmap would be an X error, which by
    // default ends the process.
    ASSERT_NE(icon_pixmap, Pixmap(0));
    Window root;
    int x, y;
    unsigned int pw, ph, border, pdepth;
    XGetGeometry(dpy, icon_pixmap, &root, &x, &y, &pw, &ph, &border, &pdepth);
    EXPECT_EQ(pw, 64u);
    EXPECT_EQ(ph, 64u);
    XImage *im = XGetImage(dpy, icon_pixmap, 0, 0, 64, 64, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    // The thumbnail's 32 rows start at (64 - 32) / 2 = 16 and end at 47, so rows 5 and 60 lie in
    // the bands above and below.
    EXPECT_EQ(XGetPixel(im, 10, 5), colors[0].pixel);
    EXPECT_EQ(XGetPixel(im, 10, 60), colors[0].pixel);
    // The pixel itself is not fixed; it must only differ from level 0 and be the same at the other
    // points of the thumbnail.
    const unsigned long inside = XGetPixel(im, 10, 32);
    EXPECT_NE(inside, colors[0].pixel);
    EXPECT_EQ(XGetPixel(im, 60, 17), inside);
    // First column, last row of the thumbnail: placed one row too high, it would show level 0
    // here.
    EXPECT_EQ(XGetPixel(im, 0, 47), inside);
    XDestroyImage(im);
    Pixmap icon = 0;
    // Making the pixmap is not enough: the shell must carry it as its icon.
    XtVaGetValues(main, XmNiconPixmap, &icon, nullptr);
    EXPECT_EQ(icon, icon_pixmap);
    XFreeGC(dpy, image_gc);
    memcpy(colors, saved, sizeof saved);
}

}  // namespace

}  // namespace test_viewer_frame
