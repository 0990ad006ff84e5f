#include "imagedisplay/work_ahead.h"

#include "imagedisplay/contrast.h"
#include "imagedisplay/display_ahead.h"
#include "imagedisplay/display.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/pixel_stats.h"

namespace {

// Every hook pointed at the display's function, or cleared.
void set_work_ahead(bool on)
{
    stage_pixel_statistics = on ? stage_statistics_ahead : nullptr;
    make_frame_statistics = on ? make_statistics_apart : nullptr;
    stage_frame_statistics = on ? stage_statistics_made : nullptr;
    make_frame_reduction = on ? make_reduction_apart : nullptr;
    stage_frame_reduction = on ? stage_reduction_made : nullptr;
    stage_display_ahead = on ? prepare_display_ahead : nullptr;
}

}  // namespace

void install_work_ahead() { set_work_ahead(true); }

void remove_work_ahead() { set_work_ahead(false); }
