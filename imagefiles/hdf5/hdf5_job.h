// The one protocol of the HDF5 jobs of the reading process (the structure
// probe, hdf5_probe.h; a read of values, hdf5_isolated_read.h): what the
// viewer asks, in one request, turned into the job's text and read back
// there, every number and length checked. The file's name and a file held
// in memory go with the job itself (isolated_job, imagefiles/child_read.h);
// each job's answer is its own (its result area).
#pragma once

#include "common/file_identity.h"

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most dimensions a read's box has.
constexpr int HDF5_JOB_RANK = 4;

// The processor time of a job that opens a file's structure (the probe,
// and a read of a virtual data set, which may open it afresh): 20 s, and
// 2 s more for each MiB of the file, at most 10 minutes. libhdf5 decodes
// every mapping of a virtual data set as it opens it, in time that grows
// faster than their bytes (a million runs, 24 MB of selections: some 20 s
// of the processor), and the file's size bounds those bytes. A job that
// stops using the processor is still stopped after HDF5_STRUCTURE_MS.
constexpr int HDF5_STRUCTURE_MS = 20000;
constexpr int HDF5_STRUCTURE_MS_PER_MIB = 2000;
constexpr int HDF5_STRUCTURE_MOST_MS = 10 * 60 * 1000;
int hdf5_structure_time_ms(int64_t file_bytes);

// A read's frames folded into one frame where they are read, so that a sum
// costs one job, one open of the file and its sources, and gives back one
// frame whatever its number of frames: the box's frames along its first
// dimension (3-D) or its second (4-D), frames of them (0: no fold, the
// values come back as they are), each folded as the viewer's own sum does
// (widen_frame, hdf5_slabs.h) into signed 32-bit values.
struct hdf5_job_fold {
    uint64_t frames = 0;    // within an int
    bool sum = true;        // summed; false: averaged
    bool signed16 = false;  // unsigned 16-bit values read as signed
    unsigned swaps = 0;     // HDF5_JOB_SWAP_* exchanges of the stored bytes, in that order, before the fold
    double scale = 1.0;
    int32_t offset = 0;
};
enum : unsigned { HDF5_JOB_SWAP_BYTES = 1u, HDF5_JOB_SWAP_WORDS = 2u, HDF5_JOB_SWAP_DWORDS = 4u };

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
    // and the data set's path. With a fold, the bytes are those of the one
    // frame of 32-bit values that comes back.
    int type_index = 0;
    int rank = 0;
    uint64_t bytes = 0;
    uint64_t start[HDF5_JOB_RANK] = {0, 0, 0, 0}, size[HDF5_JOB_RANK] = {0, 0, 0, 0};
    std::string dataset;
    hdf5_job_fold fold;
};

// The request as the job's text (no NUL in it).
std::string hdf5_job_text(const hdf5_job_request &request);

// The job's text read back into *request; false (the job then reads
// nothing) when it is not a whole request: a number missing, out of its
// range or with anything after it, or lengths that are not those of the
// strings after them.
bool hdf5_job_parse(const char *text, hdf5_job_request *request);

// A virtual data set as the structure probe (hdf5_probe.h) found it in the
// reading process, where it opened it, and as its answer hands it to the
// viewer: libhdf5 decodes every mapping of a virtual data set as it opens
// it (some 20 s at a million runs), and the viewer, which never reads its
// values itself, takes it as described instead of opening it again. Only one of two or more dimensions whose
// extent has no unlimited dimension and whose mappings name no pattern's
// blocks is described: its extent is then the one the file stores, the
// same in either process and at each read.
struct described_virtual {
    haddr_t address = HADDR_UNDEF;  // where it lies in its file
    std::string path;               // its path as the listing met it
    std::string chosen;             // the name the choice of the data set opened it by; "" when not chosen
    // Its values go to the reading process (virtual_elsewhere, its mappings
    // not runs of whole frames), so that the viewer need not open it at all.
    bool read_there = false;
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {0};
    uint64_t mappings = 0;
    std::vector<unsigned char> type;  // the stored type as H5Tencode gives it
};

// The probe's description of a file's virtual data sets as the bytes of
// its answer, and those bytes read back: false (and *described left as it
// was) when they are not a whole description, every number and length
// checked (at most 20,000 data sets, names and types of at most 64 KiB, a
// rank of 2 to H5S_MAX_RANK).
std::vector<unsigned char> hdf5_described_bytes(const std::vector<described_virtual> &described);
bool hdf5_described_parse(const unsigned char *bytes, size_t n, std::vector<described_virtual> *described);
