// Where the files an HDF5 file names are, found as libhdf5 finds them, said
// in one place (library_places, external_raw_file_place in hdf5_links.cpp)
// for every user: the file of an external link, a virtual data set's source
// or a pattern's block, each looked for in libhdf5's order from the folder
// the file naming it was found in as the program opened it (never the
// descriptors' folder libhdf5 knows a file read through a descriptor by),
// as the registry of opened files knows it (hdf5_opened_files.h: a file
// held in memory goes by the user's name, beside which its links and
// sources are looked for); and a raw file of external storage.
#pragma once

#include <hdf5.h>

#include "imagefiles/hdf5/hdf5_refusals.h"

#include <cstddef>
#include <string>
#include <vector>

// The access properties of every data set opened by its path (also those of
// the links on the way): the file of an external link that libhdf5 follows
// itself is opened with hdf5_file_access(), and one that is no regular file
// (a FIFO, a device, a folder) is refused before libhdf5 opens it.
hid_t hdf5_dataset_access();
// The dataset access for opening data sets of file: hdf5_dataset_access(),
// with the places of its linked files for a file held in memory.
hid_t hdf5_dataset_access_for(hid_t file);

// Opens the data set at path of the file. An external link on the way is
// followed to the first file of its places (libhdf5's order, from the
// folder hdf5_folder_beside; beside holder_name, the name the file was
// opened under, for a file the program did not open); -1 when that file is
// missing or damaged, is no regular file or holds no such data set, or when
// a virtual data set's source file is no regular file (*why then says which
// and why, when it can be told; "" otherwise).
hid_t h5_open_dataset(hid_t file, const char *path, const char *holder_name, std::string *why = nullptr);

// libhdf5 opens a virtual data set's source files only as its values are
// read, each found as libhdf5 finds it (HDF5_VDS_PREFIX, beside the file
// holding the data set): why one of them must not be opened (it is no
// regular file), or "". Sources named by a pattern (printf-style "%b") are
// left to the read and its time limit.
std::string virtual_source_refusal(hid_t ds);
// Where libhdf5 finds the file a virtual data set's source names (source;
// holder: the data set, or any object of the file holding it): the first of
// its places (HDF5_VDS_PREFIX, beside the file (hdf5_folder_beside), the
// working directory, the folder a link under its name led to) holding
// an HDF5 file, in *where ("" when none does). False when a place tried
// before it is there but no regular file (*where names it): it must not be
// opened, as a FIFO's open waits for a writer that may never come. Within
// one read (hdf5_look_for_places_anew) a source of a file opened by
// hdf5_open_read_only is looked for once: every run of the read comes from
// the one place.
bool virtual_source_place(const std::string &source, hid_t holder, std::string *where);
// Where libhdf5 finds the file a virtual data set's source names, for a read
// (virtual_source_place; holder: the virtual data set): false when a place
// on the way is no regular file, reported, as the read is refused.
bool virtual_source_place_reported(const std::string &file, hid_t holder, std::string *where);
// The same places told by stat alone, no file opened (a pattern's blocks,
// thousands of them, whose extent is their places'): the first place where
// anything is, in *where ("" when none is); false when that is no regular
// file. A regular file there that holds no HDF5 file yet is found all the
// same: the read that opens it says so.
bool virtual_source_found(const std::string &source, hid_t holder, std::string *where);
// Why a source's file that virtual_source_place finds nowhere cannot be
// read: missing, when no place holds a file of its name; else what the
// first place holding one holds (a file of no bytes, or one that does not
// begin as an HDF5 file), named as the mapping names it.
source_fault absent_source_fault(const std::string &source, hid_t holder);
// The places virtual_source_found tries for the file a source names, in
// their order.
std::vector<std::string> virtual_source_places(const std::string &source, hid_t holder);

// The files a file names, each kind looked for in libhdf5's own order for
// it (hdf5_links.cpp is the one place that says where): the file of an
// external link, and the file of a virtual data set's source or of a
// pattern's block. (A raw file of external storage has one place only:
// external_raw_file_place.)
enum class named_part { external_link, virtual_source };
// Where libhdf5 looks for the raw file `name` of the external storage of
// the data set ds: an absolute name as it is; else under the prefix
// HDF5_EXTFILE_PREFIX names, or with none the data set's access prefix
// ("${ORIGIN}" at its start the folder of the file holding the data set, as
// it was found when the program opened it); with neither (or "."), the name
// from the working directory. Said as a full path.
std::string external_raw_file_place(hid_t ds, const std::string &name);
// Whether libhdf5 may be let follow the sources of the data set ds itself
// (its extent's queries open them): false for a virtual data set of a file
// libhdf5 knows by a descriptor's name (the viewer's open, the structure
// probe's) when a source's name could be looked for among the program's
// own descriptors (a bare number, or "%b" in its first component, there or
// under a leading "${ORIGIN}" of HDF5_VDS_PREFIX): libhdf5 tries the folder
// of the name it knows a file by, and would read another file as the part.
bool hdf5_library_may_follow(hid_t ds);
