// Reads of values in the reading process, under its time limit: the
// viewer's side (read_in_reading_process) and the worker's
// (hdf5_read_isolated_work), in hdf5_isolated_read.cpp.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>

// Reads the box selected in file_space (H5S_ALL: the whole data set) in the
// memory type `type` into dst (bytes of it) through libhdf5 in the reading
// process, under its time limit (longer by the mappings of a virtual data
// set, each of whose sources the job checks, and by its file's size, whose
// mappings an open decodes); what comes back must be exactly those bytes.
// dataset: the data set, or for one the viewer left unopened
// (layout.unopened) its file. 0, or -1 (reported).
struct chunk_layout;
int read_in_reading_process(hid_t dataset, const chunk_layout &layout, hid_t type, hid_t file_space,
                            unsigned char *dst, size_t bytes);

// The frames file_space selects (3-D: along its first dimension; 4-D: its
// second, one of the first) read in the type `type` (a row of
// hdf5_element_types()) and folded as `fold` says into out, one frame of
// `pixels` 32-bit values, in one job of the reading process: one open of the
// file and its sources for the whole sum, its time limit scaled by the
// frames (and a virtual data set's mappings and file). 0, or -1 (reported).
struct hdf5_job_fold;
int sum_in_reading_process(hid_t dataset, const chunk_layout &layout, hid_t type, hid_t file_space,
                           const hdf5_job_fold &fold, int32_t *out, size_t pixels);

// The processor time a job of values is given (isolated_job::timeout_ms):
// 20 s for each batch of up to SUM_BATCH_FRAMES frames it reads (at least
// one; `frames` 0 is a read that folds none), 20 ms more for each mapping
// of a virtual data set (whose sources the job checks) and then the time an
// open of the file's structure is given beyond its 20 s (2 s a MiB of
// file_bytes: the job may decode the mappings again), at most 30 minutes.
int hdf5_read_time_ms(uint64_t frames, uint64_t mappings, int64_t file_bytes);

// The reading process's side of read_in_reading_process.
struct isolated_work_job;
void hdf5_read_isolated_work(const isolated_work_job &job);
