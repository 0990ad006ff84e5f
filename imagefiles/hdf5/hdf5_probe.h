// The structure probe: HDF5 itself crashes on some damaged files (a link
// message or B-tree header whose fields it trusts), which no check of ours
// can foresee in full. The metadata of a newly opened file are therefore
// read once in the reading process first, as the first read will ask them
// of HDF5 (the object listing, the data set chosen, its type and space); a
// crash or a hang there makes the file fail with a message, and the viewer
// goes on. Both sides are here: the viewer's, which asks (a job of the one
// protocol, hdf5_job.h), and the reading process's, which reads.
#pragma once

#include <cstddef>
#include <vector>

class hdf5_claim;
struct described_virtual;
struct isolated_work_job;

// How the probe went: the structure read (or refused cleanly by HDF5, which
// the real open then reports), the job failed (reported), or the claimed
// file is not to be found any more (its name given to another file).
enum class hdf5_probe_outcome { readable, failed, another_file };

// The probe of the file name (or of its memory image, when length is not
// 0): with a claimed file, that file and no other, by the path its
// descriptor has; the blocks of a pattern-named data set that hold the
// frames asked (current_slab on) are probed in the same job as their
// master, and noted as read (virtual_source_probed, hdf5_virtual.h). With
// described, the file's virtual data sets that the viewer may take as the
// probe found them (described_virtual, hdf5_layout.h) go there (none when
// the structure was not read). Its time limit grows with the file's size
// (hdf5_structure_time_ms, hdf5_job.h).
hdf5_probe_outcome hdf5_probe_structure(const char *name, const unsigned char *image, size_t length,
                                        const hdf5_claim *claimed,
                                        std::vector<described_virtual> *described = nullptr);

// Whether the reading process reads the structure of the file name (or of
// its memory image, when image is given) without crashing or hanging; false
// when it does not (reported).
bool hdf5_structure_readable(const char *name, const unsigned char *image = nullptr, size_t length = 0);

// The reading process's part of the probe.
void hdf5_probe_isolated_work(const isolated_work_job &job);
