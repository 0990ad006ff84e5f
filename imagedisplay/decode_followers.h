// What the display makes of a frame, made on the other cores while a reader
// decodes it (installed as follow_decode, imagefiles/decode_follow.h): the
// statistics and histogram statistics_and_histogram would make, and the box
// mean at the shown size the display would make at the settings of the read's
// start, each from the values already decoded. Staged for the display of the
// read as a frame read ahead stages them (stage_statistics_made,
// stage_reduction_made).
#pragma once

#include <cstddef>
#include <cstdint>

bool follow_decode_begin(const int32_t *values, int width, int height);
void follow_decode_advance(size_t done);
void follow_decode_finish(bool decoded);

// Counts since start, for tests and benchmarks.
struct decode_follow_counters {
    long begun = 0;        // decodes followed
    long staged = 0;       // of them, with statistics staged for the display
    long reductions = 0;   // of them, with the box mean staged too
};
decode_follow_counters decode_follow_statistics();
