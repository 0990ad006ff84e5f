#include "imagedisplay/work_ahead.h"

#include "imagedisplay/contrast.h"
#include "imagedisplay/display_ahead.h"
#include "imagedisplay/display.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/pixel_stats.h"

void install_work_ahead()
{
    stage_pixel_statistics = stage_statistics_ahead;
    make_frame_statistics = make_statistics_apart;
    stage_frame_statistics = stage_statistics_made;
    make_frame_reduction = make_reduction_apart;
    stage_frame_reduction = stage_reduction_made;
    stage_display_ahead = prepare_display_ahead;
}

void remove_work_ahead()
{
    stage_pixel_statistics = nullptr;
    make_frame_statistics = nullptr;
    stage_frame_statistics = nullptr;
    make_frame_reduction = nullptr;
    stage_frame_reduction = nullptr;
    stage_display_ahead = nullptr;
}
