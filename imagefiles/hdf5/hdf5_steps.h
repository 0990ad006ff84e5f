// A chunk's filter steps undone: the table of step kinds (STEP_KINDS in
// hdf5_steps.cpp: how each filter is decoded, how its output's length is
// known, where it writes), the decode and check passes over a chunk's
// pipeline, and the finder of a plugin's decode function for the reading
// process. Below the chunk reads (hdf5_chunks.h), which take a stored chunk
// and hand its bytes here; above only the layout's types (hdf5_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/hdf5/hdf5_layout.h"

// Whether the step is one decoded here, in the viewer (for Blosc, by its
// compressor).
bool step_decoded_here(const chunk_filter_step &f);

// "filter 32001 (blosc) is not available" for the layout's missing step.
std::string missing_filter_text(const chunk_layout &l);

// What a pass over a chunk's steps is for: the chunk decoded into out, or
// (before libhdf5 decodes the chunks itself) its steps checked, out not
// holding the chunk after.
enum class chunk_pass { decode, check };

// The filter steps the mask did not skip, taken in the pipeline's reverse
// order from in[len] by the pass, into out (l.chunk_bytes). done; damaged,
// no_filter or elsewhere with *what saying why.
read_result undo_steps(const chunk_layout &l, uint32_t mask, const unsigned char *in, size_t len, chunk_scratch &s,
                       unsigned char *out, chunk_pass pass, const char **what);
