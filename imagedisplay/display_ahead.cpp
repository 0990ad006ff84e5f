// The display's work made while a reading process checks the file.
#include "imagedisplay/display_ahead.h"

#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagefiles/work_ahead_hooks.h"

namespace {

// The last reduction made here; its storage changes hands with the one kept
// aside for the display, so both stay allocated across loads.
frame_reduction reduced;

}  // namespace

void prepare_display_ahead(const int32_t *values, int width, int height, int overload)
{
    size_t n = 0;
    int minimum = 0, maximum = 0;
    if (!values || width < 1 || height < 1 || !checked_pixel_count(width, height, &n) ||
        !statistics_ahead_extremes(values, n, &minimum, &maximum))
        return;
    reduction_request ask = reduction_to_ask(width, height);
    if (ask.width == 0) return;
    ask.overload = overload;
    make_reduction_apart(values, minimum, maximum, ask, &reduced);
    stage_reduction_made(values, &reduced);
}
