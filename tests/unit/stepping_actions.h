// A user's actions on the Load window in a stepping suite, each with the
// messages it printed kept in err.
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "hdf5_test_support.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "scratch_dir.h"
#include "toolkit_suite.h"

#include "app/load_sequence.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/frame_prefetch.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

struct load_window_actions {
    std::string err;

    template <typename F> int quietly(F f)
    {
        testing::internal::CaptureStderr();
        const int r = f();
        err = testing::internal::GetCapturedStderr();
        return r;
    }

    int load_typed(const std::string &name)
    {
        set_field_text(fcfile_textField, name);
        return quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
    }

    // A step, then the user's pause after it: the frame one more step on has
    // been read ahead (with what is made beside it) by the pause's end.
    int step(int direction)
    {
        const int r = quietly([direction] {
            return direction > 0 ? next_image_activateCb(nullptr, nullptr, nullptr)
                                 : previous_image_activateCb(nullptr, nullptr, nullptr);
        });
        prefetch_settle();
        return r;
    }
};

// The frames of scripts/make-prefetch-frames.py in a fresh folder
// /tmp/vesk_NAME_XXXXXX, then `then` (a further script of scripts/ run on the
// folder) when given; none, with *why, when either fails.
inline scratch_dir write_stepping_frames(const std::string &name, const std::string &then, std::string *why)
{
    hdf5_test::fixture_dir();  // no HDF5 plugins: the viewer's own filters
    scratch_dir folder("/tmp/vesk_" + name + "_XXXXXX");
    if (!folder) {
        *why = "no folder for the frames";
        return folder;
    }
    const std::string scripts = std::string(VESK_SOURCE_DIR) + "/scripts/";
    std::string make =
        "HDF5_PLUGIN_PATH= /usr/bin/python3 " + scripts + "make-prefetch-frames.py " + folder.path();
    if (!then.empty()) make += " && /usr/bin/python3 " + scripts + then + " " + folder.path();
    if (system(make.c_str()) != 0) {
        *why = "the frames could not be written (numpy, h5py, lz4): " + make;
        folder.remove();
    }
    return folder;
}

// A private server, the toolkit and the Load window built on it.
inline bool open_load_window_suite(xvfb_server **server, motif_app **ui, std::string *why)
{
    if (!open_toolkit_with_visual(server, ui, why)) return false;
    use_label_pixmaps = 0;
    create_load_window((*ui)->shell);
    XtRealizeWidget((*ui)->shell);
    return true;
}

// The end of a stepping suite: no read ahead left running, the server gone,
// the frames folder removed.
inline void close_stepping_suite(xvfb_server **server, scratch_dir *frames)
{
    prefetch_wait();
    delete *server;
    *server = nullptr;
    display = nullptr;
    frames->remove();
}

// Each case's start: the loader's state as at start-up but interactive, a
// load already behind it, no beam-centre file; the Load window's Files,
// Slab, Slabs and Stride fields at 1 and +Slabs off; no title yet.
inline void start_load_window_case()
{
    loadtest::reset_load_state();
    standalone = 0;
    beam_center_file_enabled = 0;
    loaded_before = 1;
    set_field_text(fcgroup_textField, "1");
    set_field_text(fcslab_textField, "1");
    set_field_text(slabs_textField, "1");
    set_field_text(stride_textField, "1");
    XmToggleButtonSetState(allslabstoggleButton, False, False);
    increment_slabs = 0;
    main_window_title[0] = '\0';
}
