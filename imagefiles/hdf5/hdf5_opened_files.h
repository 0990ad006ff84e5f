// The registry of the files libhdf5 holds open for the program: each file
// opened through a descriptor (the viewer's way), by its name after a claim,
// or from memory (a file read through a decompression command), known by
// the user's name and by the folder it was found in as it was opened, so
// that what it names is looked for there (hdf5_links.h); the places found
// for what it names within one read; and the names files and objects go by.
// Its lists are kept under locks: the read-ahead's thread asks them too.
#pragma once

#include "common/file_identity.h"

#include <hdf5.h>

#include <cstddef>
#include <string>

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
// read, as it was then, or the first the name gives in it (then
// remembered): within one read a name gives one version of one file, in the
// viewer (a data file written anew, in place or under its name, or a link to
// it re-pointed during a sum is not mixed into it).
bool hdf5_same_file_within_read(const std::string &name, const file_identity &identity);
// Whether the name gave a file earlier in this read (hdf5_same_file_within_read).
bool hdf5_named_within_read(const std::string &name);

// ---- For the lookup of what a file names (hdf5_links.cpp) ----

// The file whose places are looked for: its user's name, the folder it was
// found in, and whether it is one of the program's opened files.
struct holder_file {
    std::string library, name, folder;
    std::string beside;  // for a file the program opened: its opened path's folder
    bool known = false;
    bool through_descriptor = false;  // libhdf5 knows it by a descriptor's name
    bool as_opened = false;           // folder: its descriptor's, taken as the program opened it
};
// The file libhdf5 knows as library (as the object's file); name_hint is
// its name when the program did not open it (a file libhdf5 opened itself
// goes by the name it found).
holder_file holder_of_library(const std::string &library, const char *name_hint);
holder_file holder_of(hid_t object, const char *name_hint = nullptr);

// The folder beside which what the file names is looked for: for a file the
// program opened itself, the folder of its name as it was opened, every link
// on the way resolved then and taken once (so that every data file and
// source of a read comes from one place, however a "latest" folder link is
// re-pointed meanwhile); else the folder of its name.
std::string beside_folder(const holder_file &h);

// The place found within one read for a virtual data set's source.
struct found_place {
    bool may_open = true;
    std::string where;
};

// The place found for key within the current read, if any (a file the
// registry does not know has none).
bool place_found_before(const holder_file &h, const std::string &key, found_place *found);
// The place found for key, kept for the rest of the current read.
void remember_place(const holder_file &h, const std::string &key, const found_place &found);
