// The HDF5 decode filters this viewer brings itself: LZ4 (32004), bitshuffle
// (32008) with LZ4 inside, or Zstandard in the reading process, and LZF
// (32000), registered with the library over
// the chunk codecs (chunk_codecs.h) that the direct chunk reader uses too; and
// the checked read of a data set through the library.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_layout.h"

// The selection decoded by this process's chunk decoder (each chunk once,
// every step's length checked) and converted to the memory type where that
// is another number type: done when buffer holds it; not_so when the
// selection or the memory side is not one box of plain numbers (libhdf5
// reads it); elsewhere, in the viewer, when a chunk is decoded only in the
// reading process; damaged when a chunk is damaged (reported).
read_result read_decoded_box(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                             hid_t file_space, void *buffer);
// H5Dread by libhdf5 in this process. HDF5 tells a filter nothing of the
// chunk it expects back and then copies a whole chunk out of whatever the
// filter returned (or out of the stored bytes when the chunk's filter mask
// skipped the filters): before the read every chunk the selection touches
// passes chunks_come_out_whole (hdf5_chunks.h), and around it our filters
// know the chunk sizes of the data set (with virtual_sources, of a virtual
// data set's sources) and refuse a chunk that decodes to another length.
// Outside it they decode nothing.
herr_t read_by_libhdf5(hid_t dataset, const chunk_layout &layout, bool virtual_sources, hid_t memory_type,
                       hid_t memory_space, hid_t file_space, void *buffer);

// While one lives, the reads of read_by_libhdf5 of the virtual data set
// `dataset` (with virtual_sources) take what its sources' chunks are, found
// here once for the whole selection file_space (a sum's frames read a batch
// at a time), instead of opening each source again at every read. ok() is
// false when a source failed (reported); nothing is then kept.
class virtual_sources_expected {
public:
    virtual_sources_expected(hid_t dataset, const chunk_layout &layout, hid_t file_space);
    ~virtual_sources_expected();
    virtual_sources_expected(const virtual_sources_expected &) = delete;
    virtual_sources_expected &operator=(const virtual_sources_expected &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Registers the filters once per process; messages on failure, never fatal.
void hdf5_register_filters();
