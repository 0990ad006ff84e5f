// The checked read of a data set's values: by this process's chunk decoder,
// or through libhdf5 once every chunk and raw file the read meets has been
// checked and the decode filters of ours have been told which chunks it
// meets (hdf5_decode_filters.h, hdf5_read_pipelines.h).
#pragma once

#include <hdf5.h>

#include <string>

#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_source_walk.h"

// The selection decoded by this process's chunk decoder (each chunk once,
// every step's length checked) and converted to the memory type where that
// is another number type: done when buffer holds it; not_so when the
// selection or the memory side is not one box of plain numbers (libhdf5
// reads it); elsewhere, in the viewer, when a chunk is decoded only in the
// reading process; damaged when a chunk is damaged (reported).
read_result read_decoded_box(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                             hid_t file_space, void *buffer);
// H5Dread by libhdf5 in this process. HDF5 copies a whole chunk out of
// whatever a filter returned (or out of the stored bytes when the chunk's
// filter mask skipped the filters): before the read every chunk the
// selection touches passes chunks_come_out_whole (hdf5_chunks.h) and every
// raw file of external storage is found (hdf5_external_raw.h), and around
// it our filters know the chunk sizes of the data set (with virtual_sources,
// of a virtual data set's sources) and refuse a chunk that decodes to
// another length. When libhdf5's read fails, its own words for why go to
// library_words (hdf5_error_words, hdf5_refusals.h).
herr_t read_by_libhdf5(hid_t dataset, const chunk_layout &layout, bool virtual_sources, hid_t memory_type,
                       hid_t memory_space, hid_t file_space, void *buffer, std::string *library_words = nullptr);

// While one lives, the reads of read_by_libhdf5 of the virtual data set
// `dataset` (with virtual_sources) take what its sources' chunks are, found
// here once for the whole selection file_space (a sum's frames read a batch
// at a time) as every source the selection touches is checked, instead of
// opening each source again at every read; the sources stay open for those
// reads. ok() is false when a source failed (reported); nothing is then
// kept. Those reads do not look at their sources for a change: unchanged()
// does, once they are all done (a look after each would look at every
// source once a batch: millions of looks in a sum of thousands of frames
// over thousands of files), and says a source written anew since the walk
// opened it as the read's reason, naming the frames of file_space.
class virtual_sources_expected {
public:
    virtual_sources_expected(hid_t dataset, const chunk_layout &layout, hid_t file_space);
    ~virtual_sources_expected();
    virtual_sources_expected(const virtual_sources_expected &) = delete;
    virtual_sources_expected &operator=(const virtual_sources_expected &) = delete;
    bool ok() const { return ok_; }
    bool unchanged(hid_t dataset, hid_t file_space) const;

private:
    bool ok_ = false;
    held_sources held_;
};
