// Where the files an HDF5 file names are, found as libhdf5 finds them:
// data sets opened by their path with external links followed only beside
// the file holding them, the places of a virtual data set's sources, and the
// names files and objects go by (a file held in memory goes by the user's
// name, beside which its links and sources are looked for).
#pragma once

#include "common/file_identity.h"

#include <hdf5.h>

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
// followed only to the file beside it (hdf5_folder_beside; beside
// holder_name, the name the file was opened under, for a file the program
// did not open), never to one elsewhere with the same name; -1 when that file is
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
// The same places told by stat alone, no file opened (a pattern's blocks,
// thousands of them, whose extent is their places'): the first place where
// anything is, in *where ("" when none is); false when that is no regular
// file. A regular file there that holds no HDF5 file yet is found all the
// same: the read that opens it says so.
bool virtual_source_found(const std::string &source, hid_t holder, std::string *where);
// The places virtual_source_found tries for the file a source names, in
// their order.
std::vector<std::string> virtual_source_places(const std::string &source, hid_t holder);

// The name of the file an HDF5 object was opened from ("" when unknown): for
// a file held in memory, the user's name of the file it was read from.
std::string hdf5_file_name_of(hid_t object);
// The folder beside which what the file of an object names is looked for,
// with its "/" ("" for the working directory): for a file opened by
// hdf5_open_read_only, the folder of its name as it was opened, every link
// on the way resolved then (a link re-pointed since leads nowhere new); for
// any other, the folder of its name.
std::string hdf5_folder_beside(hid_t object);
// The path of an HDF5 object in its file ("" when unknown), cut to its first
// `most` bytes; messages say at most HDF5_PATH_SAID of it.
constexpr size_t HDF5_PATH_SAID = 511;
std::string hdf5_object_path(hid_t object, size_t most = std::string::npos);
// The file (open from memory) is the content of user_name: its links and
// virtual data sets' sources are looked for beside user_name.
void hdf5_name_memory_image(hid_t file, const char *user_name);
// The file libhdf5 opened as `file` (hdf5_open_read_only) is the user's file
// user_name, of that identity, found at real_path (where the file was as it
// was opened, every link resolved then). libhdf5 knows it by the name of
// descriptor when that is not -1: the descriptor is held, so that its name
// stays the file's, until libhdf5 has let the file go. What the file names
// is looked for beside named (the name it was opened by: the user's, or the
// path the viewer handed over) with its folder resolved now, when that path
// leads to the file at real_path, and in real_path's folder (the prefixes
// aside): never again through a link on the way to the name, which may lead
// elsewhere by now. real_path "" (unknown): beside user_name.
void hdf5_name_opened_file(hid_t file, const std::string &user_name, const std::string &named,
                           const std::string &real_path, const file_identity &identity, int descriptor);
// The path of an object's file as hdf5_open_read_only opened it, its folder
// resolved then ("" for a file it did not open, or where it was not known):
// another process opens the same file by it, and looks for what it names in
// the same places.
std::string hdf5_opened_path(hid_t object);
// Gives back the descriptors held for the files libhdf5 has let go of since
// (each new open does so too): at the end of a job of the reading process,
// which serves many, and when the kept file is closed.
void hdf5_forget_closed_files();
// The identity of an object's file as hdf5_open_read_only opened it; false
// for a file it did not open.
bool hdf5_opened_identity(hid_t object, file_identity *identity);
// A new read begins: the places of the files a file names are looked for
// again (within one read each is looked for once, see virtual_source_place).
void hdf5_look_for_places_anew();
// Which read this is: hdf5_look_for_places_anew counts them.
unsigned hdf5_read_number();
// Whether the file of that identity is the one the name gave earlier in this
// read, or the first the name gives in it (then remembered): within one read
// a name gives one file, in the viewer (a data file written anew or a link
// to it re-pointed during a sum is not mixed into it).
bool hdf5_same_file_within_read(const std::string &name, const file_identity &identity);
