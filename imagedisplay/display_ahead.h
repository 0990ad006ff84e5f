// The display's work on a frame made while its file is still being checked:
// a reader that decodes the pixels itself while a reading process checks the
// file (a full CBF's digest) hands them over, and what the display would make
// of them is made in that wait and kept aside for the display of that read.
#pragma once

#include <cstdint>

// Installed as stage_display_ahead (imagefiles/work_ahead_hooks.h): the frame's
// box mean at the size the display would show a width x height frame at,
// with the overload expected, made from the pixels whose statistics were
// just made ahead (it needs their extremes) and staged as a reduction made
// ahead (imagedisplay/display.h), which the display checks against what it
// asks for. Nothing is made when the display would not reduce the frame
// that way.
void prepare_display_ahead(const int32_t *values, int width, int height, int overload);
