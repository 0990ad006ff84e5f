// The one protocol of the HDF5 jobs of the reading process (the structure
// probe, hdf5_probe.h; a read of values, hdf5_isolated_read.h): what the
// viewer asks, in one request, turned into the job's text and read back
// there, every number and length checked. The file's name and a file held
// in memory go with the job itself (isolated_job, imagefiles/child_read.h);
// each job's answer is its own (its result area).
#pragma once

#include "common/file_identity.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The most dimensions a read's box has.
constexpr int HDF5_JOB_RANK = 4;

struct hdf5_job_request {
    // The file the viewer opened, which the job reads or none: its device
    // and inode (file.device and file.inode; nothing else of it goes), and
    // the path it was opened by, its folder resolved then ("" unknown), so
    // that the job looks for what it names where the viewer does. Not
    // claimed: the file of the name, whichever it is (a file held in memory,
    // a virtual data set's source).
    bool claimed = false;
    file_identity file;
    std::string path;
    // The probe: frames [first, first + count) of the data set chosen,
    // whose pattern-named blocks it reads with their master (count 0: none).
    // Each within an int.
    uint64_t first = 0, count = 0;
    // A read: the memory type (a row of hdf5_element_types(), or
    // HDF5_ELEMENT_TYPES for the data set's own), the box of `rank`
    // dimensions (0 for the probe) from start of size, the bytes it makes,
    // and the data set's path.
    int type_index = 0;
    int rank = 0;
    uint64_t bytes = 0;
    uint64_t start[HDF5_JOB_RANK] = {0, 0, 0, 0}, size[HDF5_JOB_RANK] = {0, 0, 0, 0};
    std::string dataset;
};

// The request as the job's text (no NUL in it).
std::string hdf5_job_text(const hdf5_job_request &request);

// The job's text read back into *request; false (the job then reads
// nothing) when it is not a whole request: a number missing, out of its
// range or with anything after it, or lengths that are not those of the
// strings after them.
bool hdf5_job_parse(const char *text, hdf5_job_request *request);
