// The steps read_hdf5_image is built from, shared by the reader's files
// (hdf5_open.cpp: the file and the data set chosen; hdf5_pixels.cpp: the data
// set's shape and its values). Not for use outside the HDF5 reader.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>

#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_handles.h"

struct image_record;
struct image_file;
struct hdf5_kept_file;

// The data set and spaces of one read, closed on every path, and the route
// of its values decided when it was opened, which every read of it takes.
// A virtual data set the structure probe described is left unopened
// (dataset none): its reads are given its file (values_of), its layout
// names it.
struct read_handles {
    h5_handle dataset, memory_space, file_space, stored_type, native_type;
    chunk_layout layout;
    hid_t values_of = -1;  // what the reads of its values are given: the data set, or its file
};

// ---- The file (hdf5_open.cpp) -------------------------------------------------------------

// The built-in candidate paths of the images, filled once.
void hdf5_init_dataset_names();
// Opens name after the structure probe: the file f whose type was detected
// (its content already read from f when it came through a decompression
// command). 1, or -1 (reported).
int hdf5_open_file(hdf5_kept_file &file, const char *name, image_file *f);
// Whether the file kept open is still the one on disk under name: the file
// f whose type was just detected, when given (the name may lead elsewhere by
// now).
bool hdf5_unchanged_since_opened(const hdf5_kept_file &file, const char *name, const image_file *f = nullptr);
// The data set of the images in the open file: opened (dataset), or a
// virtual data set that the structure probe described as read in the
// reading process (the file's described), taken as described and left
// unopened (described); neither when none is found (dataset -1, described
// null).
struct described_virtual;
struct chosen_dataset {
    hid_t dataset = -1;
    const described_virtual *described = nullptr;
};
chosen_dataset hdf5_choose(const hdf5_kept_file &file);
// The same, opened always (the structure probe's choice, whose file has no
// description), or -1.
hid_t hdf5_choose_dataset(const hdf5_kept_file &file);
// Failure after the file was opened: closes it and has the listing shown in
// the Info window. -1.
int hdf5_fail_open_file(hdf5_kept_file &file);

// ---- The data set and its values (hdf5_pixels.cpp) -------------------------------------

// What the dataset's shape makes of it.
struct dataset_shape {
    int rank = -1;
    hsize_t dims[H5S_MAX_RANK] = {0};
    int64_t width = 0, height = 0;
    bool select = false;  // a stack: the slab position picks its frames
    bool ccp4 = false;    // one opaque CCP4-packed PILATUS 6M frame
};

// Opens the chosen dataset and its types: the stored type must be a number
// (or compound or opaque, told apart by the caller). 1, or -1 (reported).
int hdf5_open_pixel_dataset(const hdf5_kept_file &file, read_handles &h, bool *compound, bool *opaque);
// A 2-D image, a 3-D stack (or a 2-D image with a last dimension of 1), a
// 4-D stack of stacks, or packed bytes; total_slabs counts the frames.
// 1, or -1 (reported).
int hdf5_read_dataset_shape(read_handles &h, bool opaque, dataset_shape *d);
// The frames of a stack that the slab position names, selected. 1, or -1.
int hdf5_select_slabs(read_handles &h, int rank, const hsize_t *dims);
// The values into the record, through the pixel map when it remaps them.
// 1, or -1.
int hdf5_read_pixels(const char *name, image_record *rec, const read_handles &h, const dataset_shape &d,
                     bool compound, size_t image_pixels);
