// HDF5, NeXus and Eiger reading: the reader's state kept between calls, and the
// steps it is built from, exposed for the tests.
#pragma once

#include "common/file_identity.h"
#include "common/image_buffer.h"
#include "imagefiles/hdf5_handles.h"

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
    h5_handle id;                    // the open file, or none
    std::string name;                // the name it was opened under (whatever its length); empty when none is kept
    file_identity identity;          // the file on disk when it was opened: one rewritten since is opened again
    bool signed16 = false;           // unsigned 16-bit values read as signed (module gaps -> -1): LZ4 or
                                     // bitshuffle data in the listing, or -dectris_kludge
    byte_buffer image;               // the content of a file read through a decompression command
    size_t image_length = 0;         // the bytes of that content the open file is made of (0: opened by name)
};
// Never destroyed: the library closes the file at exit, and no close of
// ours may run after it has shut down.
extern hdf5_kept_file &hdf5_kept;
// The kept file's unsigned 16-bit values are read as signed: its signed16
// unless -no_dectris_kludge. Read on the main thread; the read-ahead gets a copy.
bool hdf5_u16_read_as_signed();
extern long hdf5_direct_chunk_reads;  // frames decoded straight from their stored chunk

int read_hdf5_image(const char *name, image_record *rec, image_file *f);

// The file-access properties of every HDF5 file opened, by the viewer and by
// the reading process: the library's file lock off (a shared lock held on the
// kept file would make a detector writer's open for update, or for writing
// anew, fail while the viewer shows or kept it; and a writer's lock on a file
// it holds open would refuse every reader). Made once, never closed.
hid_t hdf5_file_access();
// The access properties of every data set opened by its path (also those of
// the links on the way): the file of an external link that libhdf5 follows
// itself is opened with hdf5_file_access(), and one that is no regular file
// (a FIFO, a device, a folder) is refused before libhdf5 opens it.
hid_t hdf5_dataset_access();
// The one open of an HDF5 file by name, read-only with hdf5_file_access()
// (single-writer/multiple-reader access only for a file such a writer holds
// open); -1 when it cannot be opened, with *why set when the name is no
// regular file, which is refused without being opened.
hid_t hdf5_open_read_only(const char *name, std::string *why = nullptr);
// Whether the reading process reads the structure of the file name (or of
// its memory image, when image is given) without crashing or hanging; false
// when it does not (reported).
bool hdf5_structure_readable(const char *name, const unsigned char *image = nullptr, size_t length = 0);
// The name of the file an HDF5 object was opened from ("" when unknown): for
// a file held in memory, the user's name of the file it was read from.
std::string hdf5_file_name_of(hid_t object);
// The path of an HDF5 object in its file ("" when unknown), cut to its first
// `most` bytes; messages say at most HDF5_PATH_SAID of it.
constexpr size_t HDF5_PATH_SAID = 511;
std::string hdf5_object_path(hid_t object, size_t most = std::string::npos);
// The file (open from memory) is the content of user_name: its links and
// virtual data sets' sources are looked for beside user_name.
void hdf5_name_memory_image(hid_t file, const char *user_name);
// The dataset access for opening data sets of file: hdf5_dataset_access(),
// with the places of its linked files for a file held in memory.
hid_t hdf5_dataset_access_for(hid_t file);

// The reading process's part of the structure probe of a newly opened file.
struct isolated_work_job;
void hdf5_probe_isolated_work(const isolated_work_job &job);
// The library set up once in the reading helper, so that each worker forked
// from it starts with it ready.
void hdf5_prepare_reading_process();
int is_hdf5_signature(const unsigned char *head);
int is_hdf4_signature(const unsigned char *head);

// Opens the data set at path of the file. An external link on the way is
// followed only to the file beside holder_name (the name the file was opened
// under), never to one elsewhere with the same name; -1 when that file is
// missing or damaged, is no regular file or holds no such data set, or when
// a virtual data set's source file is no regular file (*why then says which
// and why, when it can be told; "" otherwise).
hid_t h5_open_dataset(hid_t file, const char *path, const char *holder_name, std::string *why = nullptr);
// libhdf5 opens a virtual data set's source files only as its values are
// read, each found as libhdf5 finds it (HDF5_VDS_PREFIX, beside the file
// holding the data set): why one of them must not be opened (it is no
// regular file), or "". Sources named by a pattern (printf-style "%b") are
// left to the read and its time limit.
std::string hdf5_vds_source_refusal(hid_t ds);
// Where libhdf5 finds the file a virtual data set's source names (source;
// holder: the name of the file holding the data set): the first of its
// places (HDF5_VDS_PREFIX, beside holder, the working directory) holding an
// HDF5 file, in *where ("" when none does). False when a place tried before
// it is there but no regular file (*where names it): it must not be opened,
// as a FIFO's open waits for a writer that may never come.
bool hdf5_vds_source_place(const std::string &source, const std::string &holder, std::string *where);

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
// when the data set was opened (its layout); the HDF5 read status.
struct chunk_layout;
int h5_read_converted(hid_t dataset, const chunk_layout &layout, hid_t memory_space, hid_t file_space,
                      int32_t *out);
