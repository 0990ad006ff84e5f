// The Load window on a real toolkit under a private Xvfb: its pictures and
// fields, the slab widgets, names typed into the file field, the listing in
// the window's list, walking the directory tree through the list, the slab
// arrows on a stack of frames, stepping through a series with and without
// +Slabs, and the movie on its timer.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "toolkit_suite.h"
#include "mrc_stack.h"
#include "scoped_global.h"
#include "stepping_actions.h"
#include "xvfb_fixture.h"

#include "app/file_listing.h"
#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/dispatch.h"
#include "windows/load_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace test_load_window {

using namespace loadtest;

namespace {

// An unsigned 16-bit SMV image of w x h pixels, all of one value.
void write_smv(const std::string &path, int w, int h, int value)
{
    write_smv_pixels(path, w, h, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n",
                     std::vector<uint16_t>(size_t(w) * h, uint16_t(value)));
}

// The MRC stack of nz sections written to path.
void write_mrc_stack(const std::string &path, int nz)
{
    const std::string bytes = mrc_stack_bytes(nz);
    write_bytes(path, bytes.data(), bytes.size());
}

void write_gzip(const std::string &path, const std::string &bytes)
{
    gzFile g = gzopen(path.c_str(), "wb");
    ASSERT_NE(g, nullptr);
    gzwrite(g, bytes.data(), unsigned(bytes.size()));
    gzclose(g);
}

std::vector<std::string> list_items()
{
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(fc_list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        char *t = nullptr;
        XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
        out.push_back(t ? t : "");
        XtFree(t);
    }
    return out;
}

int selected_position()
{
    int *positions = nullptr, count = 0;
    if (!XmListGetSelectedPos(fc_list, &positions, &count)) return 0;
    const int p = count > 0 ? positions[0] : 0;
    XtFree(reinterpret_cast<char *>(positions));
    return p;
}

Widget named(const char *name)
{
    Widget w = XtNameToWidget(XtParent(fc_dialog), (std::string("*") + name).c_str());
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A click on a list item: the browse selection, as the list notifies it.
void click_item(int position) { XmListSelectPos(fc_list, position, True); }

int position_of(const std::string &item)
{
    const std::vector<std::string> items = list_items();
    for (size_t i = 0; i < items.size(); i++)
        if (items[i] == item) return int(i) + 1;
    return 0;
}

class LoadWindow : public ::testing::Test {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static std::string why;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        if (!open_toolkit_with_visual(&server, &ui, &why)) return;
        // The interface colours are allocated at start-up; give the pictures theirs.
        Colormap cmap = DefaultColormap(display, DefaultScreen(display));
        struct {
            const char *name;
            unsigned long *cell;
        } interface_colours[] = {{"Black", &foreground_pixel}, {"Peach Puff", &peach_puff_pixel}};
        for (auto &c : interface_colours) {
            XColor exact, screen;
            if (XAllocNamedColor(display, cmap, c.name, &screen, &exact)) *c.cell = screen.pixel;
        }
        use_label_pixmaps = 0;
        create_load_window(ui->shell);
        XtRealizeWidget(ui->shell);
    }

    static void TearDownTestSuite()
    {
        delete server;  // the toolkit and widgets live to the end of the process, like the program's
        server = nullptr;
        display = nullptr;
    }

    std::string err;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(fc_dialog, nullptr) << why;
        start_load_window_case();
        set_field_text(fcpat_textField, "*");
    }

    void TearDown() override
    {
        if (movie_timer) XtRemoveTimeOut(movie_timer);
        movie_timer = 0;
        reset_load_state();
    }

    // Lists a directory as the user does: its name typed into the directory field.
    void list(const std::string &dir, const std::string &pattern = "*")
    {
        set_field_text(fcdir_textField, dir);
        set_field_text(fcpat_textField, pattern);
        press_enter(fcdir_textField);
    }

    // The load action on a typed name, its messages kept in err.
    int load_typed(const std::string &name)
    {
        set_field_text(fcfile_textField, name);
        testing::internal::CaptureStderr();
        const int r = load_file_activateCb(nullptr, nullptr, nullptr);
        err = testing::internal::GetCapturedStderr();
        return r;
    }

    template <typename F> int quietly(F f)
    {
        testing::internal::CaptureStderr();
        const int r = f();
        err = testing::internal::GetCapturedStderr();
        return r;
    }

    // Runs the event loop while the movie plays (bounded).
    void play_out()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(60));
        testing::internal::CaptureStderr();
        while ((movie_forward_running || movie_reverse_running) && std::chrono::steady_clock::now() < end)
            XtAppProcessEvent(ui->app, XtIMAll);
        err = testing::internal::GetCapturedStderr();
    }
};

xvfb_server *LoadWindow::server = nullptr;
motif_app *LoadWindow::ui = nullptr;
std::string LoadWindow::why;

std::string title() { return main_window_title; }

TEST_F(LoadWindow, BuiltHiddenWithItsPicturesAndFields)
{
    EXPECT_FALSE(XtIsManaged(fc_dialog));
    for (Widget w : {fcslab_textField, slabs_textField, stride_textField, fcgroup_textField})
        EXPECT_EQ(field_text(w), "1");

    // The movie buttons show their pictures; the pictures have their sizes,
    // black on the buttons' "Peach Puff".
    Pixmap shown = None;
    XtVaGetValues(movie_pushButton, XmNlabelPixmap, &shown, nullptr);
    EXPECT_EQ(shown, movie_forward_pixmap);
    XtVaGetValues(movie_reverse_pushButton, XmNlabelPixmap, &shown, nullptr);
    EXPECT_EQ(shown, movie_backward_pixmap);
    const struct {
        Pixmap pixmap;
        unsigned size;
        int inside_x, inside_y;
    } pictures[] = {{movie_forward_pixmap, 22, 6, 11},
                    {movie_backward_pixmap, 22, 15, 11},
                    {movie_stop_pixmap, 22, 10, 10},
                    {next_image_pixmap, 27, 10, 13},
                    {previous_image_pixmap, 27, 16, 13}};
    XColor peach, black, exact;
    XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), "Peach Puff", &peach, &exact);
    XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), "Black", &black, &exact);
    for (const auto &p : pictures) {
        Window root;
        int x, y;
        unsigned w = 0, h = 0, border, d;
        ASSERT_TRUE(XGetGeometry(display, p.pixmap, &root, &x, &y, &w, &h, &border, &d));
        EXPECT_EQ(w, p.size);
        EXPECT_EQ(h, p.size);
        XImage *image = XGetImage(display, p.pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(XGetPixel(image, 0, 0), peach.pixel);
        EXPECT_EQ(XGetPixel(image, p.inside_x, p.inside_y), black.pixel);
        XDestroyImage(image);
    }
    // The arrows differ only in userData; the sort entries are 0 and 1.
    const struct {
        const char *name;
        long user_data;
    } data[] = {
        {"slab_Up_arrowButton", 0}, {"slab_Down_arrowButton", 1}, {"pushButton10", 0}, {"pushButton11", 1}};
    for (const auto &d : data) {
        XtPointer v = nullptr;
        XtVaGetValues(named(d.name), XmNuserData, &v, nullptr);
        EXPECT_EQ(long(reinterpret_cast<intptr_t>(v)), d.user_data) << d.name;
    }
}

TEST_F(LoadWindow, SlabWidgetsHideAndShowOnlyOnAChange)
{
    Widget *const seven[] = {&allslabstoggleButton, &Slab_label,          &fcslab_textField,     &Thick_label,
                             &slabs_textField,      &slab_Up_arrowButton, &slab_Down_arrowButton};
    show_slab_widgets();
    hide_slab_widgets();
    for (Widget *w : seven) EXPECT_FALSE(XtIsManaged(*w)) << XtName(*w);
    // The stride and the stepping and movie buttons stay.
    for (Widget w : {stride_textField, movie_pushButton, movie_reverse_pushButton}) EXPECT_TRUE(XtIsManaged(w));
    // A second hide does nothing.
    XtManageChild(Thick_label);
    hide_slab_widgets();
    EXPECT_TRUE(XtIsManaged(Thick_label));
    XtUnmanageChild(Thick_label);
    show_slab_widgets();
    for (Widget *w : seven) EXPECT_TRUE(XtIsManaged(*w)) << XtName(*w);
    // In batch mode the flag changes and no widget is touched.
    standalone = 1;
    hide_slab_widgets();
    EXPECT_EQ(slab_widgets_hidden, 1);
    for (Widget *w : seven) EXPECT_TRUE(XtIsManaged(*w));
    standalone = 0;
    show_slab_widgets();
    EXPECT_EQ(slab_widgets_hidden, 0);
}

TEST_F(LoadWindow, NamesTypedIntoTheFileField)
{
    scratch_dir dir;
    write_smv(dir.file("a_001.img"), 20, 10, 100);
    std::string smv;
    {
        write_smv(dir.file("tmp.img"), 20, 10, 7);
        const std::vector<unsigned char> b = read_bytes(dir.file("tmp.img"));
        smv.assign(b.begin(), b.end());
        unlink(dir.file("tmp.img").c_str());
    }
    write_gzip(dir.file("zipped.img.Z"), smv);
    write_gzip(dir.file("junk.img.Z"), "neither an image nor a list of spots\n");
    write_bytes(dir.file("spots.vsk"), "10 20\n30 40\n", 12);
    write_bytes(dir.file("peaks.file"), "DPS-PF A1.0\n5 6 1 2 3\n7 8 1 2 4\n9 9 0 0 1\n", 43);
    write_bytes(dir.file("xpeaks.file"), "junk", 4);
    write_smv(dir.file("shell; $(touch pwned) `touch pwned2`.img"), 20, 10, 5);
    ASSERT_EQ(mkfifo(dir.file("fifo.img").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.vsk").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    set_field_text(fcdir_textField, dir.path());
    const std::string D = dir.path() + "/";
    const std::string long_name(2000, 'n');

    const struct {
        std::string typed;
        int result;
        std::string message;  // in standard error
        std::string title;    // "" when no image is loaded
    } cases[] = {
        {"a_001.img", 0, "Loading " + D + "a_001.img", "Vesk - " + D + "a_001.img"},
        // A name missing but found with ".Z" is read through its decompressor.
        {"zipped.img", 0, "Loading " + D + "zipped.img.Z", "Vesk - " + D + "zipped.img.Z"},
        {"junk.img", -1, "Unknown file type: " + D + "junk.img.Z", ""},
        {"missing.img", -1, "No such file: " + D + "missing.img\n", ""},
        {"spots.vsk", 2, "Reading Vsk \".vsk\" File: " + D + "spots.vsk", ""},
        {"peaks.file", 3, "Reading DPS Peaks File: " + D + "peaks.file", ""},
        // Only a last component of exactly "peaks.file" is a peak list.
        {"xpeaks.file", -1, "Loading " + D + "xpeaks.file", ""},
        {"pred.x", -1, "Reading Denzo \".x\" File: " + D + "pred.x", ""},
        {"pred.xx", -1, "Reading Denzo \".x\" File: " + D + "pred.xx", ""},
        // The ending of the name decides, not the first ".x" in the path.
        {"b.x.x", -1, "Reading Denzo \".x\" File: " + D + "b.x.x", ""},
        {"b.x.img", -1, "No such file: " + D + "b.x.img", ""},
        {"p.param", 0, "Reading Parameter File: " + D + "p.param", ""},
        {"g.geom", -1, "CrystFEL format no longer supported.", ""},
        // A FIFO would block the viewer: refused with a message, also as a spot list.
        {"fifo.img", -1, "Not a regular file: " + D + "fifo.img", ""},
        {"fifo.vsk", -1, "Not a regular file: " + D + "fifo.vsk", ""},
        // A directory where a file was: the reader refuses it (the first
        // time by raising this window, later with a message).
        {"sub", -1, "", ""},
        // Shell characters are part of the name, nothing else.
        {"shell; $(touch pwned) `touch pwned2`.img", 0, "",
         "Vesk - " + D + "shell; $(touch pwned) `touch pwned2`.img"},
        {"x; touch pwned3 #.img", -1, "No such file: " + D + "x; touch pwned3 #.img", ""},
        {long_name, -1, "File name too long (over 1023 characters): " + D, ""},
        // A name that begins with "/" ignores the directory.
        {D + "a_001.img", 0, "", "Vesk - " + D + "a_001.img"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 60));
        main_window_title[0] = '\0';
        strcpy(pixel_map_path, "map.h5");
        const int r = load_typed(c.typed);
        EXPECT_EQ(r, c.result);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(title(), c.title);
        if (c.typed == "g.geom") {
            EXPECT_STREQ(pixel_map_path, "");
        }
    }
    for (const char *made : {"pwned", "pwned2", "pwned3"}) EXPECT_NE(access(dir.file(made).c_str(), F_OK), 0);

    // An empty directory field means the working directory.
    std::string cwd;
    ASSERT_TRUE(current_directory(cwd));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    set_field_text(fcdir_textField, "");
    EXPECT_EQ(load_typed("a_001.img"), 0);
    EXPECT_EQ(title(), "Vesk - ./a_001.img");
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    // Enter in the field runs the load.
    set_field_text(fcdir_textField, dir.path());
    set_field_text(fcfile_textField, "a_001.img");
    main_window_title[0] = '\0';
    quietly([] {
        press_enter(fcfile_textField);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/a_001.img");
}

TEST_F(LoadWindow, FilesSlabAndSlabsFieldsAreTakenFirst)
{
    scratch_dir dir;
    write_smv(dir.file("a.img"), 20, 10, 100);
    set_field_text(fcdir_textField, dir.path());
    const struct {
        const char *files, *slab, *slabs;
        int group, first, thickness;
        const char *files_shown, *slab_shown, *slabs_shown;
    } cases[] = {
        {"0", "0", "-3", 1, 0, 1, "1", "1", "1"},
        {"", "5", "2", 1, 4, 2, "1", "5", "2"},
        {"-2", "1", "1", 1, 0, 1, "1", "1", "1"},
        {"3", "2", "1", 3, 1, 1, "3", "2", "1"},
    };
    for (const auto &c : cases) {
        set_field_text(fcgroup_textField, c.files);
        set_field_text(fcslab_textField, c.slab);
        set_field_text(slabs_textField, c.slabs);
        // The values stay in force even when the load fails: the frames
        // are asked of the next read, those on screen stay until it succeeds.
        current_slab = 0;
        slab_thickness = 1;
        load_typed("missing.img");
        EXPECT_EQ(group_count, c.group);
        EXPECT_EQ(asked_slab(), c.first);
        EXPECT_EQ(asked_slab_thickness(), c.thickness);
        EXPECT_EQ(current_slab, 0);
        EXPECT_EQ(slab_thickness, 1);
        EXPECT_EQ(field_text(fcgroup_textField), c.files_shown);
        EXPECT_EQ(field_text(fcslab_textField), c.slab_shown);
        EXPECT_EQ(field_text(slabs_textField), c.slabs_shown);
    }
}

TEST_F(LoadWindow, ListingFillsTheListAndRefillsIt)
{
    scratch_dir big, small;
    for (int i = 1; i <= 25000; i++) write_bytes(big.file("f_" + std::to_string(i) + ".img"), "", 0);
    write_bytes(small.file("one.img"), "", 0);
    write_bytes(small.file("two.cbf"), "", 0);

    list(big.path(), "*.img");
    EXPECT_EQ(listed_count(), 20001);
    std::vector<std::string> items = list_items();
    ASSERT_EQ(items.size(), 20001u);
    EXPECT_EQ(items[0], "../");
    EXPECT_EQ(items[2], "f_2.img");
    EXPECT_EQ(items.back(), "f_20000.img");

    // A shorter listing replaces the items; an empty pattern lists everything.
    list(small.path(), "");
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "one.img", "two.cbf"}));
    list(small.path(), "*.img");
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "one.img"}));
    // A directory that does not exist leaves the list as it was.
    set_field_text(fcdir_textField, small.file("nowhere"));
    EXPECT_EQ(quietly([] { return list_files(); }), 0);
    EXPECT_NE(err.find("No such directory: " + small.file("nowhere")), std::string::npos) << err;
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "one.img"}));
    // The listing's marks and "~" are understood.
    set_field_text(fcdir_textField, small.path() + "/@");
    EXPECT_EQ(list_files(), 2);
    const char *home = getenv("HOME");
    const std::string saved_home = home ? home : "";
    setenv("HOME", small.path().c_str(), 1);
    set_field_text(fcdir_textField, "~");
    set_field_text(fcpat_textField, "*.cbf");
    EXPECT_EQ(list_files(), 2);
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "two.cbf"}));
    setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(LoadWindow, WalkingTheTreeThroughTheList)
{
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_smv(dir.file("sub/inner.img"), 20, 10, 3);
    write_smv(dir.file("old.img"), 20, 10, 1);
    write_smv(dir.file("new.img"), 20, 10, 2);
    struct timeval past[2] = {{1000000, 0}, {1000000, 0}};
    utimes(dir.file("old.img").c_str(), past);
    ASSERT_EQ(symlink("sub", dir.file("to_sub").c_str()), 0);
    ASSERT_EQ(symlink("new.img", dir.file("to_new").c_str()), 0);
    list(dir.path());
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "sub/", "to_new@", "to_sub@", "new.img", "old.img"}));

    // Into a directory and back up.
    click_item(position_of("sub/"));
    EXPECT_EQ(field_text(fcdir_textField), dir.path() + "/sub/");
    EXPECT_EQ(field_text(fcfile_textField), "");
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "inner.img"}));
    click_item(1);
    EXPECT_EQ(field_text(fcdir_textField), dir.path() + "/");
    // A link to a directory enters it; a link to a file names the file.
    click_item(position_of("to_sub@"));
    EXPECT_EQ(field_text(fcdir_textField), dir.path() + "/to_sub");
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "inner.img"}));
    list(dir.path());
    click_item(position_of("to_new@"));
    EXPECT_EQ(field_text(fcfile_textField), "to_new");
    // A double click loads it.
    XmListCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_DEFAULT_ACTION;
    quietly([&] {
        XtCallCallbacks(fc_list, XmNdefaultActionCallback, &cbs);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/to_new");

    // The sort popup: newest first, then by name again.
    press(named("pushButton10"));
    EXPECT_EQ(sort_alphabetical, 0);
    EXPECT_EQ(list_items().back(), "old.img");
    EXPECT_EQ(list_items()[4], "new.img");
    press(named("pushButton11"));
    EXPECT_EQ(sort_alphabetical, 1);
    EXPECT_EQ(list_items()[4], "new.img");
}

TEST_F(LoadWindow, SlabArrowsChangeTheThicknessOfAStack)
{
    scratch_dir dir;
    write_mrc_stack(dir.file("stack.mrc"), 3);
    list(dir.path());
    hide_slab_widgets();
    EXPECT_EQ(load_typed("stack.mrc"), 0);
    EXPECT_FALSE(slab_widgets_hidden);  // shown for a file of several frames
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc (1/3)");
    EXPECT_EQ(marimage.data[0], 10);

    Widget up = slab_Up_arrowButton, down = slab_Down_arrowButton;
    auto loads = [this] { return err.find("Loading") != std::string::npos ? 1 : 0; };
    quietly([&] {
        press(up);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc ( [1-2]/3)");
    EXPECT_EQ(marimage.data[0], 30);  // the frames summed
    quietly([&] {
        press(up);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc ( [1-3]/3)");
    // At the top: the thickness stays, nothing is read again.
    quietly([&] {
        press(up);
        return 0;
    });
    EXPECT_EQ(slab_thickness, 3);
    EXPECT_EQ(field_text(slabs_textField), "3");
    EXPECT_EQ(loads(), 0) << err;
    quietly([&] {
        press(down);
        return 0;
    });
    quietly([&] {
        press(down);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc (1/3)");
    quietly([&] {
        press(down);
        return 0;
    });
    EXPECT_EQ(slab_thickness, 1);
    EXPECT_EQ(loads(), 0) << err;
    // Enter in the Slabs field loads only for a new thickness.
    quietly([&] {
        press_enter(slabs_textField);
        return 0;
    });
    EXPECT_EQ(loads(), 0) << err;
    set_field_text(slabs_textField, "2");
    quietly([&] {
        press_enter(slabs_textField);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc ( [1-2]/3)");
    // The second frame on its own, typed into the Slab field.
    set_field_text(slabs_textField, "1");
    set_field_text(fcslab_textField, "2");
    quietly([&] {
        press_enter(fcslab_textField);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/stack.mrc (2/3)");
    EXPECT_EQ(marimage.data[0], 20);
}

TEST_F(LoadWindow, SteppingThroughAListedSeries)
{
    scratch_dir dir;
    for (int i = 1; i <= 5; i++) write_smv(dir.file("s_00" + std::to_string(i) + ".img"), 20, 10, i);
    list(dir.path(), "*.img");
    const std::string D = dir.path() + "/";
    load_typed("s_002.img");
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_003.img");
    EXPECT_EQ(field_text(fcfile_textField), "s_003.img");
    EXPECT_EQ(selected_position(), position_of("s_003.img"));
    EXPECT_EQ(quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_002.img");
    // A stride of 2, read at every press.
    set_field_text(stride_textField, "2");
    quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_004.img");
    EXPECT_EQ(frame_stride, 2);
    // Past the end of the list the series goes on by number, to a file that is not there.
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), -1);
    EXPECT_NE(err.find("No such file: " + D + "s_006.img"), std::string::npos) << err;
    // Before the first: "../" is no file; the name steps to frame 0, missing too.
    set_field_text(stride_textField, "1");
    set_field_text(fcfile_textField, "s_001.img");
    EXPECT_EQ(quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); }), -1);
    EXPECT_NE(err.find("No such file: " + D + "s_000.img"), std::string::npos) << err;
    // A name without digits that is not listed: nothing happens.
    set_field_text(fcfile_textField, "plain.img");
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), -1);
    EXPECT_EQ(err, "");
    // Stride 0 would reload the same file for ever: it is refused, and the
    // step moves by 1, which the field then shows.
    set_field_text(stride_textField, "0");
    set_field_text(fcfile_textField, "s_003.img");
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_004.img");
    EXPECT_NE(err.find("Stride 0 refused"), std::string::npos) << err;
    EXPECT_EQ(field_text(stride_textField), "1");
    EXPECT_EQ(frame_stride, 1);
    EXPECT_EQ(quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_003.img");
    // A negative stride walks back through the list and stops at its first
    // file: "../" above it is no frame.
    set_field_text(stride_textField, "-1");
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_002.img");
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_001.img");
    movie_forward_running = 1;  // as a movie steps: the list's start ends it
    EXPECT_EQ(quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); }), -1);
    movie_forward_running = 0;
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_001.img");
    EXPECT_EQ(field_text(fcfile_textField), "s_001.img");
}

// Names the list shows otherwise than the folder holds them (in the Latin-1
// form of its font, "a_\xfc.img", or escaped, "b_\\u6f22.img"), stepped
// through with the list as the listing filled it and with the list changed
// since (an item taken out, as another hand would refresh it): the steps
// find the name on screen in the list, and load the very names the folder
// holds, each selected where the list shows it.
TEST_F(LoadWindow, SteppingThroughNamesTheListShowsOtherwise)
{
    scratch_dir dir;
    const std::string A = "a_\xc3\xbc.img", B = "b_\xe6\xbc\xa2.img", C = "c.img";
    const std::string shown_a = "a_\xfc.img", shown_b = "b_\\u6f22.img";
    write_smv(dir.file(A), 20, 10, 1);
    write_smv(dir.file(B), 20, 10, 2);
    write_smv(dir.file(C), 20, 10, 3);
    struct list_case {
        const char *what;
        bool item_taken_out;
    } cases[] = {{"the list as filled", false}, {"the list changed since", true}};
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.what);
        list(dir.path(), "*.img");
        ASSERT_EQ(list_items(), (std::vector<std::string>{"../", shown_a, shown_b, C}));
        if (c.item_taken_out) XmListDeletePos(fc_list, 1);
        // The name as the program puts it in the field (a pick of the list,
        // a load): the field keeps its bytes, whatever the locale.
        set_text_name(fcfile_textField, A);
        quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
        ASSERT_EQ(title(), "Vesk - " + dir.path() + "/" + A) << err;
        struct step {
            bool forward;
            std::string name, shown;
        } steps[] = {{true, B, shown_b}, {true, C, C}, {false, B, shown_b}, {false, A, shown_a}};
        for (const step &st : steps) {
            const int r = quietly([&] {
                return st.forward ? next_image_activateCb(nullptr, nullptr, nullptr)
                                  : previous_image_activateCb(nullptr, nullptr, nullptr);
            });
            EXPECT_EQ(r, 0) << (st.forward ? "forward to " : "back to ") << st.shown << "\n" << err;
            EXPECT_EQ(title(), "Vesk - " + dir.path() + "/" + st.name);
            EXPECT_EQ(get_text_name(fcfile_textField), st.name);
            EXPECT_EQ(selected_position(), position_of(st.shown)) << st.shown;
        }
    }
}

TEST_F(LoadWindow, PlusSlabsWalksTheFramesOfEachFileWithItsOwnCount)
{
    scratch_dir dir;
    write_mrc_stack(dir.file("m_001.mrc"), 5);
    write_mrc_stack(dir.file("m_002.mrc"), 3);
    list(dir.path(), "*.mrc");
    const std::string D = dir.path() + "/";
    increment_slabs = 1;
    load_typed("m_002.mrc");
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_002.mrc (1/3)");
    // Back from the first frame: the last frame of the file before, which
    // holds five frames, not three.
    EXPECT_EQ(quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (5/5)");
    EXPECT_EQ(field_text(fcslab_textField), "5");
    EXPECT_EQ(marimage.data[0], 50);
    quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (4/5)");
    // Forward: the rest of this file, then the first frame of the next.
    quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (5/5)");
    quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_002.mrc (1/3)");
    // Two frames summed: the last two of the file before.
    set_field_text(slabs_textField, "2");
    quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
    quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc ( [4-5]/5)");
    EXPECT_EQ(slab_from_end, 0);
}

TEST_F(LoadWindow, TheMoviePlaysOnATimerAndStopsAtTheEnd)
{
    scratch_dir dir;
    for (int i = 1; i <= 5; i++) write_smv(dir.file("s_00" + std::to_string(i) + ".img"), 20, 10, i);
    list(dir.path(), "*.img");
    const std::string D = dir.path() + "/";
    load_typed("s_001.img");

    // The first step at once, the rest from the timer, to the end of the list.
    quietly([] {
        press(movie_pushButton);
        return 0;
    });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_002.img");
    EXPECT_TRUE(movie_forward_running);
    Pixmap shown = None;
    XtVaGetValues(movie_pushButton, XmNlabelPixmap, &shown, nullptr);
    EXPECT_EQ(shown, movie_stop_pixmap);
    play_out();
    EXPECT_FALSE(movie_forward_running);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_005.img");
    for (const char *name : {"s_003.img", "s_004.img", "s_005.img"})
        EXPECT_NE(err.find("Loading " + D + name), std::string::npos) << name;
    XtVaGetValues(movie_pushButton, XmNlabelPixmap, &shown, nullptr);
    EXPECT_EQ(shown, movie_forward_pixmap);

    // Backwards to the start of the list ("../" ends it).
    quietly([] {
        press(movie_reverse_pushButton);
        return 0;
    });
    play_out();
    EXPECT_FALSE(movie_reverse_running);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_001.img");

    // A long delay does not hold the event loop: the press returns at once
    // with the next step waiting on the timer, and a press of the other
    // button turns the movie round without waiting either.
    movie_delay_usecs = 30 * 1000 * 1000;
    const auto start = std::chrono::steady_clock::now();
    quietly([] {
        press(movie_pushButton);
        return 0;
    });
    EXPECT_TRUE(movie_forward_running);
    EXPECT_NE(movie_timer, XtIntervalId(0));
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_002.img");
    quietly([] {
        press(movie_reverse_pushButton);
        return 0;
    });
    EXPECT_FALSE(movie_forward_running);
    EXPECT_TRUE(movie_reverse_running);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/s_001.img");
    quietly([] {
        press(movie_reverse_pushButton);
        return 0;
    });
    EXPECT_FALSE(movie_reverse_running);
    EXPECT_EQ(movie_timer, XtIntervalId(0));
    XtVaGetValues(movie_reverse_pushButton, XmNlabelPixmap, &shown, nullptr);
    EXPECT_EQ(shown, movie_backward_pixmap);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(LoadWindow, TheFirstLoadShowsItsFileInTheWindow)
{
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("frames").c_str(), 0755), 0);
    write_smv(dir.file("frames/lyso_0001.img"), 20, 10, 1);
    write_smv(dir.file("other.img"), 20, 10, 1);
    list(dir.path());
    loaded_before = 0;
    quietly([&] { return load_image_file(dir.file("frames/lyso_0001.img").c_str(), &marimage); });
    EXPECT_EQ(field_text(fcfile_textField), "lyso_0001.img");
    EXPECT_EQ(field_text(fcdir_textField), dir.path() + "/frames");
    EXPECT_EQ(list_items(), (std::vector<std::string>{"../", "lyso_0001.img"}));
    // Later loads leave the fields to the window.
    quietly([&] { return load_image_file(dir.file("other.img").c_str(), &marimage); });
    EXPECT_EQ(field_text(fcfile_textField), "lyso_0001.img");
}

TEST_F(LoadWindow, FirstLineOfACompoundString)
{
    XmString a = XmStringCreateLocalized(const_cast<char *>("first"));
    XmString b = XmStringCreateLocalized(const_cast<char *>(" part"));
    XmString sep = XmStringSeparatorCreate();
    XmString c = XmStringCreateLocalized(const_cast<char *>("second line"));
    XmString ab = XmStringConcat(a, b), abs = XmStringConcat(ab, sep), whole = XmStringConcat(abs, c);
    char *line = xmstring_first_line(whole);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "first part");
    XtFree(line);
    line = xmstring_first_line(c);
    EXPECT_STREQ(line, "second line");
    XtFree(line);
    EXPECT_EQ(xmstring_first_line(nullptr), nullptr);
    for (XmString s : {a, b, sep, c, ab, abs, whole}) XmStringFree(s);
}

TEST_F(LoadWindow, TheSlabFieldShowsTheFramesOnScreenAfterStepsAndTheMovie)
{
    scratch_dir dir;
    write_mrc_stack(dir.file("m_001.mrc"), 5);
    list(dir.path(), "*.mrc");
    increment_slabs = 1;
    load_typed("m_001.mrc");
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (1/5)");
    quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
    quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (3/5)");
    EXPECT_EQ(field_text(fcslab_textField), "3");
    // The movie runs to the last frame; there is no file after this one.
    quietly([] {
        press(movie_pushButton);
        return 0;
    });
    play_out();
    EXPECT_FALSE(movie_forward_running);
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (5/5)");
    EXPECT_EQ(field_text(fcslab_textField), "5");
    EXPECT_EQ(current_slab, 4);
    EXPECT_EQ(marimage.data[0], 50);
    // Load reads what the fields say: the frame on screen, not the first.
    quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (5/5)");
    EXPECT_EQ(marimage.data[0], 50);
    // Back at the first frame with no file before: the field stays at 1.
    set_field_text(fcslab_textField, "1");
    quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
    quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); });
    EXPECT_EQ(title(), "Vesk - " + dir.path() + "/m_001.mrc (1/5)");
    EXPECT_EQ(field_text(fcslab_textField), "1");
    EXPECT_EQ(current_slab, 0);
}

TEST_F(LoadWindow, TheFirstLoadSelectsItsFileInTheList)
{
    scratch_dir dir;
    for (int i = 1; i <= 3; i++) write_smv(dir.file("f_00" + std::to_string(i) + ".img"), 20, 10, i);
    show_file_in_load_window((dir.path() + "/f_002.img").c_str());
    EXPECT_EQ(field_text(fcfile_textField), "f_002.img");
    XmStringTable selected = nullptr;
    int count = 0;
    XtVaGetValues(fc_list, XmNselectedItems, &selected, XmNselectedItemCount, &count, nullptr);
    ASSERT_EQ(count, 1);
    char *text = XmCvtXmStringToCT(selected[0]);
    EXPECT_STREQ(text, "f_002.img");
    XtFree(text);
}

}  // namespace

}  // namespace test_load_window
