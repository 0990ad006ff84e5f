// The HDF5 decode filters this viewer brings itself: LZ4 (32004), bitshuffle
// with LZ4 inside (32008) and LZF (32000), registered with the library over
// the chunk codecs (chunk_codecs.h) that the direct chunk reader uses too; and
// the checked read of a data set through the library.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/chunk_codecs.h"

// H5Dread for every data set this viewer reads, by the route its layout
// (read_chunk_layout, read once when the data set was opened) decides:
// chunks decoded in this process are decoded by its own decoder, each chunk
// once with every step's length checked, and converted to the memory type;
// storage the viewer does not decode is read in the reading process; the
// rest by libhdf5 here. HDF5 tells a filter nothing of the chunk it expects
// back and then copies a whole chunk out of whatever the filter returned (or
// out of the stored bytes when the chunk's filter mask skipped the filters):
// before such a read every chunk the selection touches passes
// chunks_come_out_whole (hdf5_chunks.h), and around it our filters know the
// chunk sizes of the data set (of a virtual data set's sources) and refuse a
// chunk that decodes to another length. Outside it they decode nothing.
struct chunk_layout;
herr_t read_dataset_checked(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                            hid_t file_space, void *buffer);
// The same for a data set just opened for this one read: its route decided here.
herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer);

// Registers the filters once per process; messages on failure, never fatal.
void hdf5_register_filters();
// The reading process's HDF5 set-up, once per job: its reads decode every
// pipeline (hdf5_reading_process), the library prints no error stack for
// good, and the filters are registered.
void hdf5_serve_in_reading_process();
