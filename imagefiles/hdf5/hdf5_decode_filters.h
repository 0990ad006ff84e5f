// The HDF5 decode filters this viewer brings itself: LZ4 (32004),
// bitshuffle (32008) with LZ4 inside (or Zstandard, in the reading process
// only) and LZF (32000), registered with libhdf5 so that files compressed by
// the detectors' writers read without any plugin, over the chunk codecs
// (chunk_codecs.h) that the direct chunk reader uses too. HDF5 tells a filter
// nothing of the chunk it expects back and then copies a whole chunk out of
// whatever the filter returned: the filters decode only within a read that
// has said which chunks it meets (chunks_expected_during), and refuse a chunk
// that decodes to another length. The library only reads, so the filters
// only decode; writing through them fails cleanly.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <vector>

#include "imagefiles/hdf5/hdf5_layout.h"

// What a read through libhdf5 expects of every chunk (read_by_libhdf5,
// hdf5_checked_read.h): the pipelines of the data set's chunks, of each source of
// a virtual data set (hdf5_read_pipelines.h). A filter of ours must hand on
// exactly what its step hands on in one of them (the chunk's length, plus
// the checksums of the Fletcher-32 steps that run after it).
struct expected_pipeline {
    uint64_t bytes = 0;  // a decoded chunk
    int filters = 0;
    H5Z_filter_t id[MAX_CHUNK_FILTERS] = {};
    uint64_t out[MAX_CHUNK_FILTERS] = {};
};
struct chunk_expectation {
    // One for each pipeline the read meets, however many sources it has
    // (none: no read in progress; the filters refuse the chunk).
    std::vector<expected_pipeline> p;
    bool exact = true;  // false: only a bound of the length is known (variable-length elements)
    uint64_t room = 0;  // the most HDF5 may copy out of a decoded chunk
};

// While it lives, the filters of ours decode the chunks of the expectation
// it is made with (a read's, made just before its H5Dread on this thread),
// and nothing else; after it, those of the read around it again (a read
// within a read), or none.
class chunks_expected_during {
public:
    explicit chunks_expected_during(const chunk_expectation &e);
    ~chunks_expected_during();
    chunks_expected_during(const chunks_expected_during &) = delete;
    chunks_expected_during &operator=(const chunks_expected_during &) = delete;

private:
    chunk_expectation outer;
};

// Registers the filters once per process; messages on failure, never fatal.
void hdf5_register_filters();
