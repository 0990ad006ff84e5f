// The display's statistics, histogram and smoothing reduction made beside a
// read (during CBFlib's digest check, or for a frame read ahead) instead of
// after it. The readers only call hooks (imagefiles/work_ahead_hooks.h); the
// viewer installs the display's own functions so that what is made ahead is
// exactly what the display would make.
#pragma once

#include "imagefiles/work_ahead_hooks.h"

#include <cstdint>
#include <vector>

// Points the readers' hooks at the display's functions (interactive start-up).
void install_work_ahead();
// Clears the hooks again: every read then leaves that work to the display.
void remove_work_ahead();

// What was made ahead for one frame, in one place: its statistics and
// histogram (imagedisplay/contrast.cpp) and its reduction at the shown size
// (imagedisplay/display.cpp). It belongs to the read it was kept in
// (frame_reads): the display right after that read takes it, nothing later.
struct frame_work {
    unsigned long read = 0;  // frame_reads when kept
    // The statistics of count pixels, with the histogram's mapping.
    bool has_statistics = false;
    int64_t count = 0;
    int lo = 0, hi = 0;
    float mean = 0.0f;
    bool histogram_made = false;
    double offset = 0.0, factor = 1.0;
    std::vector<int32_t> hist;  // grow-only, HIST_BINS once used
    // The reduction at the shown size.
    bool has_reduction = false;
    frame_reduction reduction;
};

// The work kept for the read now running (or just done), emptied first when
// it was kept for an earlier read; its storage stays allocated across reads.
frame_work &work_of_this_read();
// The work kept in the read just done; null when none was kept in it.
frame_work *work_kept_for_this_read();
// Drops whatever is kept (installed as forget_frame_work).
void forget_frame_work();
