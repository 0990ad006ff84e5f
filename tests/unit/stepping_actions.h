// A user's actions on the Load window in a stepping suite, each with the
// messages it printed kept in err.
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "motif_app_fixture.h"

#include "imagefiles/frame_prefetch.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <string>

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
