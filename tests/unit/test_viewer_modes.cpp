// A whole viewer on a private Xvfb, started with options and then driven by
// remote commands: every toggle and field shows the mode in use, at start-up
// and after each change made elsewhere; a slab or a sum past the file's end
// is refused and the frames shown stay; a group on a multi-frame file is not
// summed with neighbours by name. The viewer is set up in a child process
// (its start-up fills the program's globals for good); the child reports
// every mismatch back through a pipe.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "viewer_start.h"
#include "mrc_stack.h"
#include "shown_title.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "app/socket_commands.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagefiles/dispatch.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace test_viewer_modes {

namespace {

// A toggle of a window by its widget name.
bool on(Widget window, const char *name)
{
    Widget w = window ? XtNameToWidget(window, name) : nullptr;
    return w && XmToggleButtonGetState(w) == True;
}

// The MRC stack of nz sections written to path.
bool write_mrc_stack(const std::string &path, int nz)
{
    const std::string bytes = mrc_stack_bytes(nz);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct row {
    std::string command;  // empty: the state at start-up
    std::function<bool()> holds;
    const char *what;
};

std::string run_in_viewer(const std::string &display_name, const std::string &dir)
{
    const std::string stack = dir + "/stack.mrc";
    setenv("VESK_DISPLAY_PORT", "0", 1);
    setenv("NO_VESK_BEAM_CENTER", "1", 1);
    std::string why;
    if (!start_viewer(display_name, {"-nofp", "-socket", "-rings", stack}, first_load::in_event_loop, &why))
        return why + "\n";
    // The first load, as the start-up's work procedure makes it.
    if (load_image_file(stack.c_str(), &marimage) < 0) return "the stack could not be loaded\n";

    const int first_frame_value = 10;
    const std::vector<row> rows = {
        {"",
         [] {
             return ring_mode == RINGS_ON && on(propertyWindow, "*toggleButton22") &&
                    !on(propertyWindow, "*toggleButton23") && !on(propertyWindow, "*toggleButton31");
         },
         "-rings: the Properties window's ring toggle shows On"},
        {"",
         [] {
             return slab_combine_sum == 1 && on(propertyWindow, "*toggleButton32") &&
                    !on(propertyWindow, "*toggleButton33");
         },
         "slabs are summed: the slab toggle shows Sum"},
        {"", [] { return fit_to_window == 1 && on(controlWindow, "*pushButton3"); },
         "the scale toggle shows Auto"},
        {"rings off\n",
         [] {
             return ring_mode == RINGS_OFF && on(propertyWindow, "*toggleButton23") &&
                    !on(propertyWindow, "*toggleButton22");
         },
         "rings off: the Off toggle"},
        {"rings on\n", [] { return ring_mode == RINGS_ON && on(propertyWindow, "*toggleButton22"); }, "rings on"},
        {"stride 3\n", [] { return frame_stride == 3 && field_text(stride_textField) == "3"; }, "stride 3"},
        {"stride 0\n", [] { return frame_stride == 3 && field_text(stride_textField) == "3"; },
         "stride 0 is refused: the stride stays"},
        {"stride -2\n", [] { return frame_stride == -2 && field_text(stride_textField) == "-2"; },
         "a negative stride"},
        {"slab 2\n",
         [] {
             return current_slab == 1 && field_text(fcslab_textField) == "2" &&
                    shown_title() == "Vesk - stack.mrc (2/3)";
         },
         "slab 2 of 3"},
        // The first frame is never moved back: a sum past the end is refused
        // and the frame on screen stays.
        {"slabs 99\n", [] { return current_slab == 1 && shown_title() == "Vesk - stack.mrc (2/3)"; },
         "slabs 99 on slab 2 of 3 is refused, frame 2 stays"},
        // Asked of the next read: the frame on screen stays until then.
        {"set_slab 1\n",
         [] { return asked_slab() == 0 && current_slab == 1 && field_text(fcslab_textField) == "1"; },
         "set_slab 1"},
        {"slabs 99\n",
         [] {
             return slab_thickness == 3 && current_slab == 0 && field_text(slabs_textField) == "3" &&
                    field_text(fcslab_textField) == "1" && shown_title() == "Vesk - stack.mrc ( [1-3]/3)";
         },
         "slabs 99 on slab 1 of 3 is lowered to the three frames"},
        {"slabs 1\n", [] { return slab_thickness == 1 && shown_title() == "Vesk - stack.mrc (1/3)"; }, "slabs 1"},
        {"slab 3\n", [] { return current_slab == 2 && shown_title() == "Vesk - stack.mrc (3/3)"; }, "slab 3"},
        {"slabs 2\n", [] { return current_slab == 2 && shown_title() == "Vesk - stack.mrc (3/3)"; },
         "slabs 2 on the last slab is refused, the last frame stays"},
        {"slabs 1\n", [] { return shown_title() == "Vesk - stack.mrc (3/3)"; }, "slabs 1 on the last slab"},
        // A refused frame stays asked: the Slab field shows it, the next
        // command completes it.
        {"slab 99\n",
         [] {
             return current_slab == 2 && asked_slab() == 98 && field_text(fcslab_textField) == "99" &&
                    shown_title() == "Vesk - stack.mrc (3/3)";
         },
         "slab 99 is refused, the last frame stays and the Slab field shows the frame asked"},
        {"slabs 1\n", [] { return true; }, ""},
        {"slab 1\n", [=] { return marimage.data && marimage.data[0] == first_frame_value; },
         "slab 1 shows frame 1"},
        {"group 2\n",
         [=] {
             return group_files_read == 1 && shown_title() == "Vesk - stack.mrc (1/3)" && marimage.data &&
                    marimage.data[0] == first_frame_value;
         },
         "a group on a multi-frame file reads no neighbour by name"},
    };
    std::string mismatches;
    for (const row &r : rows) {
        if (!r.command.empty()) parse_input(r.command.c_str());
        if (!r.holds()) mismatches += std::string(r.what) + " (title '" + shown_title() + "')\n";
    }
    return mismatches;
}

TEST(ViewerModes, WindowsShowTheModesInUseAndSlabsStayInTheFile)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 1280, 1024, "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi", 24)) << why;
    const scratch_dir folder("/tmp/vesk_viewer_modes_XXXXXX");
    ASSERT_TRUE(folder);
    const std::string dir = folder.path();
    ASSERT_TRUE(write_mrc_stack(dir + "/stack.mrc", 3));

    const child_result child = run_in_child([&] { return run_in_viewer(server.display_name, dir); }, 300);
    ASSERT_EQ(child.status, 0) << "the viewer ended early: " << child.text;
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "") << "modes the windows do not show";
}

}  // namespace

}  // namespace test_viewer_modes
