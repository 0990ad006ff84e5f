// The work the display makes of a frame, made ahead of the display: while a
// reading process still checks the file (a full CBF's digest) or on the
// thread that reads the next frame of a step. The readers only call these
// hooks; the viewer fills them at start-up with the display's own functions
// (install_work_ahead, imagedisplay/work_ahead.h), so that what is made ahead
// is exactly what the display would make. Every entry may be null: in batch
// mode and in tests nothing is made ahead.
//
// What a stager keeps belongs to the read it was kept in (frame_reads,
// common/globals.h) and to the display right after that read, never to a
// later read whose pixels may lie in the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The display's statistics made for a frame read ahead, kept with its pixels
// until a read takes them: the minimum, maximum and mean, and
// (histogram_made) the histogram with the mapping it was made for.
struct frame_statistics {
    int minimum = 0, maximum = 0;
    float mean = 0.0f;
    bool histogram_made = false;
    double hist_offset = 0.0, hist_factor = 1.0;
    std::vector<int32_t> histogram;  // grow-only
    std::vector<int32_t> scratch;    // the pass's partial histograms, grow-only
};

// The frame reduced ahead to the size the display will show it at: the plain
// box mean of the display's smoothing, asked for on the main thread with the
// box and sizes that display would use (width 0: none asked), made on the
// worker with the frame's own maximum deciding whether overloaded pixels are
// counted, as the display would with that frame's statistics.
struct reduction_request {
    int width = 0, height = 0;  // the frame's size it is made for
    double scale = 0.0;
    int box = 0, out_w = 0, out_h = 0;
    int overload = 0;
    bool show_overload = false;
    bool same(const reduction_request &o) const
    {
        return width == o.width && height == o.height && scale == o.scale && box == o.box && out_w == o.out_w &&
               out_h == o.out_h && overload == o.overload && show_overload == o.show_overload;
    }
};
struct frame_reduction {
    reduction_request made_for;
    bool count_over = false;      // overloaded pixels were counted (the frame's maximum reached the overload)
    std::vector<int32_t> values;  // out_w x out_h of made_for, grow-only
};

struct work_ahead_hooks {
    // The display's statistics and histogram of n pixels decoded while a
    // reading process still checks their file, made now and kept for the
    // display of this read.
    void (*stage_pixel_statistics)(const int32_t *pixels, size_t n) = nullptr;
    // The same statistics made for a frame read ahead: on any thread, touching
    // no global.
    void (*make_frame_statistics)(const int32_t *pixels, size_t n, frame_statistics *into) = nullptr;
    // On the main thread inside a read: keeps what make_frame_statistics made
    // for the display of this read (the histogram's storage changes hands,
    // nothing is copied).
    void (*stage_frame_statistics)(const int32_t *pixels, size_t n, frame_statistics *made) = nullptr;
    // The frame reduced as asked, on any thread, touching no global; the
    // frame's extremes (from its statistics) bound its sums.
    void (*make_frame_reduction)(const int32_t *pixels, int minimum, int maximum, const reduction_request &ask,
                                 frame_reduction *into) = nullptr;
    // On the main thread inside a read: keeps what make_frame_reduction made
    // for the display of this read (the values change hands).
    void (*stage_frame_reduction)(const int32_t *pixels, frame_reduction *made) = nullptr;
    // The display's work on pixels decoded while a reading process still
    // checks their file, made in that wait right after their statistics
    // (given to stage_pixel_statistics just before): the frame's size tells
    // the display what it would make of them, and overload the overload the
    // file's header is expected to bring (the one in use is the fresh
    // start's until the header is taken). Kept as the statistics are.
    void (*stage_display_ahead)(const int32_t *pixels, int width, int height, int overload) = nullptr;
    // Drops what was kept in this read: the pixels it was made from will not
    // be shown after all (a verdict that refused them, another decoder's
    // pixels in their place).
    void (*forget_frame_work)() = nullptr;
};

// Written once by the program at start-up (imagedisplay/work_ahead.cpp) and
// by tests; read by the readers and the prefetch worker's owner.
extern work_ahead_hooks ahead_hooks;
