// HDF5, NeXus and Eiger reading: the reader's state kept between calls, and the
// steps it is built from, exposed for the tests. How files are opened is in
// hdf5_access.h, where the files they name are in hdf5_links.h.
#pragma once

#include "common/file_identity.h"
#include "common/image_buffer.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_layout.h"

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct image_record;
struct image_file;

// The HDF5 file kept open after the last read, so that stepping through the
// frames of a stack opens nothing again. The reader's steps take it; they
// run on the main thread (the prefetch worker opens a file of its own), and
// the structure probe in the reading process fills that process's copy.
struct hdf5_kept_file {
    h5_handle id;             // the open file, or none
    std::string name;         // the name it was opened under (whatever its length); empty when none is kept
    file_identity identity;   // the file on disk when it was opened: one rewritten since is opened again
    bool signed16 = false;    // unsigned 16-bit values read as signed (module gaps -> -1): LZ4 or
                              // bitshuffle data in the listing, or -dectris_kludge
    byte_buffer image;        // the content of a file read through a decompression command
    size_t image_length = 0;  // the bytes of that content the open file is made of (0: opened by name)
    // Its virtual data sets as the structure probe described them when the
    // file was opened: listed and, the one chosen whose values are read in
    // the reading process, read without an open of them here.
    std::vector<described_virtual> described;
};
// Never destroyed: the library closes the file at exit, and no close of
// ours may run after it has shut down.
extern hdf5_kept_file &hdf5_kept;
// The kept file's unsigned 16-bit values are read as signed: its signed16
// unless -no_dectris_kludge. Read on the main thread; the read-ahead gets a copy.
bool hdf5_u16_read_as_signed();

int read_hdf5_image(const char *name, image_record *rec, image_file *f);

// Closes the kept file and forgets its name.
void hdf5_close_file();

// Header values from the listing; H5_NOT_FOUND when not found.
// h5_apply_metadata takes those found into the record and the current values
// through apply_header_values (imagefiles/header_values.h).
constexpr double H5_NOT_FOUND = -9999.0;
double h5_wavelength();
double h5_distance();
double h5_pixel_size();
double h5_beam_x();
double h5_beam_y();
double h5_overload();
// With keep_typed a value the user typed (without fixing it) is not replaced.
void h5_apply_metadata(image_record *rec, bool keep_typed = false);

// The path of the first image-like data set of the listing, or "" when none.
std::string h5_guess_dataset();
// The first frame file of an Eiger-style master file (/entry/data/data_NNNNNN), or "".
std::string h5_first_master_frame();
// Every /entry/data/data_NNNNNN entry of the listing in its order, with the
// file an external link names (empty for a data set of the file itself).
std::vector<std::pair<std::string, std::string>> h5_master_frames();

// Reads the selection as signed 32-bit values into out, by the route decided
// when the data set was opened (its layout), its values of the native type
// native_type; the HDF5 read status. dataset: the data set, or for one left
// unopened (layout.unopened) its file.
int h5_read_converted(hid_t dataset, const chunk_layout &layout, hid_t native_type, hid_t memory_space,
                      hid_t file_space, int32_t *out);
