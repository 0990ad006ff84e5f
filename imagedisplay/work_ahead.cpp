/*
 * Keeps one frame's ahead-made work in a single record stamped with frame_reads, and points the
 * readers' hooks at the display's functions or clears them. work_of_this_read empties the record
 * when a new read begins; work_kept_for_this_read gives it out only while the stamp still matches.
 */
#include "imagedisplay/work_ahead.h"

#include "common/globals.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display_ahead.h"
#include "imagedisplay/display.h"
#include "imagefiles/frame_prefetch.h"

namespace {

// The one frame's work kept; its key is the read it was kept in.
frame_work kept;

// Every hook pointed at the display's function, or cleared.
void set_work_ahead(bool on)
{
    ahead_hooks.stage_pixel_statistics = on ? stage_statistics_ahead : nullptr;
    ahead_hooks.make_frame_statistics = on ? make_statistics_apart : nullptr;
    ahead_hooks.stage_frame_statistics = on ? stage_statistics_made : nullptr;
    ahead_hooks.make_frame_reduction = on ? make_reduction_apart : nullptr;
    ahead_hooks.stage_frame_reduction = on ? stage_reduction_made : nullptr;
    ahead_hooks.stage_display_ahead = on ? prepare_display_ahead : nullptr;
    ahead_hooks.forget_frame_work = on ? forget_frame_work : nullptr;
}

}  // namespace

void install_work_ahead() { set_work_ahead(true); }

void remove_work_ahead() { set_work_ahead(false); }

frame_work &work_of_this_read()
{
    if (kept.read != frame_reads) {
        // Clearing the flags is enough: the old numbers and the histogram's storage remain, but
        // count as absent.
        kept.has_statistics = false;
        kept.has_reduction = false;
        kept.read = frame_reads;
    }
    return kept;
}

frame_work *work_kept_for_this_read()
{
    if (kept.read != frame_reads || (!kept.has_statistics && !kept.has_reduction)) return nullptr;
    return &kept;
}

void forget_frame_work()
{
    // The stamp stays, so the same read can still keep new work.
    kept.has_statistics = false;
    kept.has_reduction = false;
}
