// Remote commands in a whole viewer on a private Xvfb: each command leaves
// the fields and toggles of the Load, Control, Settings and Predictions
// windows as a user's typing and clicking would. The viewer is set up in a
// child process (its start-up fills the program's globals for good); the
// child reports every mismatch back through a pipe.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "viewer_start.h"
#include "scoped_global.h"
#include "flat_smv.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "app/socket_commands.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace test_socket_viewer {

namespace {

// A null widget reads as off, so a row that expects !on(...) also holds while that toggle has not
// been created; a row that expects on(...) fails without handing null to Motif.
bool on(Widget w) { return w && XmToggleButtonGetState(w) == True; }

// One step of the table: command goes to parse_input, then holds looks at the globals and widgets,
// and what is the line reported when it returns false. command is a bare pointer, so its text has
// to live as long as the table; the load_image rows point into the string load.
struct row {
    const char *command;
    std::function<bool()> holds;
    const char *what;
};

// The child: the viewer set up, the commands run, the mismatches written out.
std::string run_in_viewer(const std::string &display_name, const std::string &dir)
{
    // Both variables are set before start_viewer so that they are in the environment during
    // start-up. This runs in the child, so the test process keeps its own environment.
    setenv("VESK_DISPLAY_PORT", "0", 1);
    setenv("NO_VESK_BEAM_CENTER", "1", 1);
    std::string why;
    // A failed start returns its reason as the text. The parent expects an empty text, so the
    // reason comes out as the test's failure message.
    if (!start_viewer(display_name, {"-nofp", "-socket"}, first_load::in_event_loop, &why)) return why + "\n";

    const std::string image = dir + "/flat.img";
    const std::string load = "load_image " + image + "\n";
    // clang-format off
    const std::vector<row> rows = {
        {load.c_str(), [&] { return field_text(fcdir_textField) == dir && field_text(fcfile_textField) == "flat.img"; },
         "load_image names the file in the Load window"},
        {load.c_str(), [] { return image_shown == 1 && std::string(main_window_title).find("flat.img") != std::string::npos; },
         "load_image shows the image"},
        {"stride 4\n", [] { return frame_stride == 4 && field_text(stride_textField) == "4"; }, "stride"},
        {"set_slab 5\n", [] { return asked_slab() == 4 && field_text(fcslab_textField) == "5"; }, "set_slab"},
        {"set_slab -2\n", [] { return asked_slab() == 0 && field_text(fcslab_textField) == "1"; }, "set_slab below 1"},
        {"set_slabs 3\n", [] { return asked_slab_thickness() == 1 && field_text(slabs_textField) == "1"; },
         "set_slabs beyond the frames of the file"},
        {"group 0\n", [] { return group_count == 1 && field_text(fcgroup_textField) == "1"; }, "group below 1"},
        {"increment_slabs\n", [] { return increment_slabs == 1 && on(allslabstoggleButton); }, "increment_slabs"},
        {"increment_files\n", [] { return increment_slabs == 0 && !on(allslabstoggleButton); }, "increment_files"},
        {"colors Gray\n",
         [] {
             // The chosen toggle must be on and the other two off, so a command that left the old
             // toggle set would fail. The three scheme rows also vary the capitals: Gray, rainbow
             // and HEAT.
             return color_scheme == SCHEME_GRAY && on(toggleButton_Color_Gray) && !on(toggleButton_Color_Heat) &&
                    !on(toggleButton_Color_Rainbow);
         },
         "colors Gray"},
        {"colors rainbow\n",
         [] {
             return color_scheme == SCHEME_RAINBOW && on(toggleButton_Color_Rainbow) && !on(toggleButton_Color_Gray) &&
                    !on(toggleButton_Color_Heat);
         },
         "colors rainbow"},
        {"colors HEAT\n",
         [] {
             return color_scheme == SCHEME_HEAT && on(toggleButton_Color_Heat) && !on(toggleButton_Color_Gray) &&
                    !on(toggleButton_Color_Rainbow);
         },
         "colors HEAT"},
        {"colors Invert\n", [] { return invert_colors == 1 && on(toggle_invert); }, "colors Invert"},
        {"colors Invert\n", [] { return invert_colors == 0 && !on(toggle_invert); }, "colors Invert again"},
        {"contrast_min 3\n",
         [] { return contrast_min == 3 && fix_contrast == 1 && field_text(cmin_textField) == "3" && on(fixsettingstoggleButton); },
         "contrast_min"},
        {"contrast_max 900\n", [] { return contrast_max == 900 && field_text(cmax_textField) == "900"; }, "contrast_max"},
        {"padsmooth 1\n", [] { return padsmooth == 1 && on(weakdatatoggleButton); }, "padsmooth 1"},
        {"weak_data 2\n", [] { return padsmooth == 0 && !on(weakdatatoggleButton); }, "weak_data 2"},
        {"small_spots 5\n", [] { return smooth_threshold == 100 && on(smallspotstoggleButton); }, "small_spots 5"},
        {"small_spots 0\n", [] { return smooth_threshold != 100 && !on(smallspotstoggleButton); }, "small_spots 0"},
        {"load_spots 1\n", [] { return true; }, ""},
        {"3 4 0\n", [] { return true; }, ""},
        {"end_of_pack\n", [] { return predictions_shown == 1 && on(showPredtoggleButton); }, "end_of_pack"},
        {"raise_window Load\n", [] { return XtIsManaged(fc_dialog); }, "raise_window Load"},
        {"lower_window load\n", [] { return !XtIsManaged(fc_dialog); }, "lower_window load"},
    };
    // clang-format on
    std::string mismatches;
    // The rows share one viewer and run in order, so they cannot be shuffled: the second colors
    // Invert expects 0 because the first gave 1. The slab rows show two ways of counting: set_slab
    // 5 puts 5 in the field and 4 in asked_slab(), and -2 is raised to 1 and 0. A mismatch does
    // not stop the loop, so one run lists them all.
    for (const row &r : rows) {
        parse_input(r.command);
        // The check runs straight after parse_input, with no turn of the event loop in between
        // here, so an effect put off to a later event counts as missing.
        if (!r.holds()) mismatches += std::string(r.what) + "\n";
    }
    return mismatches;
}

TEST(SocketViewer, CommandsSetTheWindowsAsTheUserWould)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 1280, 1024, "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi", 24)) << why;
    const scratch_dir folder("/tmp/vesk_socket_viewer_XXXXXX");
    ASSERT_TRUE(folder);
    const std::string dir = folder.path();
    ASSERT_TRUE(write_flat_smv(dir + "/flat.img", 32, 7));

    // The parent keeps server and folder alive until the child is done, since the child opens that
    // display and loads flat.img from that folder.
    const child_result child = run_in_child([&] { return run_in_viewer(server.display_name, dir); }, 300);
    // An empty text alone is no proof of success: a child that died early may have written
    // nothing. The status and finished are therefore asserted before the text is compared.
    ASSERT_EQ(child.status, 0) << "the viewer ended early: " << child.text;
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "") << "commands whose effect is missing";
}

}  // namespace

}  // namespace test_socket_viewer
