// Work spread over the machine's cores for the passes over a whole frame.
#pragma once

#include <cstdint>
#include <functional>

// Splits [0, count) into contiguous ranges of at least min_per_task items and
// runs body(begin, end) for each, on as many threads as there are cores (the
// calling thread takes the first range). Returns when every range is done.
// Each range must write only what it owns, so the result is that of one pass
// in order; with one core, or too little work, it is exactly one call.
void parallel_ranges(int64_t count, int64_t min_per_task, const std::function<void(int64_t, int64_t)> &body);

// Runs body(i) for every i in [0, count), handing the items out one at a time
// to as many threads as there are cores, so that items of very different cost
// keep every core busy. Each item must write only what it owns.
void parallel_items(int64_t count, const std::function<void(int64_t)> &body);

// The number of threads parallel_ranges uses at most.
int parallel_threads();

// Runs parallel_ranges on n threads from now on, whatever the machine has
// (0: as many as there are cores again). Tests compare one thread with many.
void set_parallel_threads(int n);
