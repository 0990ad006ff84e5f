// The object listing of an HDF5 file, which serves as its header text: one line
// per group, link and data set, in natural order.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "imagefiles/hdf5/hdf5_layout.h"

// The header listing of the open HDF5 file, or null.
// It is the last file read's, also of a read that failed (the Info window
// lists it so that a data set can be picked there).
const char *hdf5_header_listing();
// The listing becomes that of the image on screen (the post-load step, as
// header_text becomes saved_header_text), and that copy: null when empty.
void hdf5_listing_shown();
const char *hdf5_shown_listing();

// Empties the listing (keeps the buffer).
void hdf5_header_clear();
// Puts back a listing kept aside (an empty text empties it).
void hdf5_header_set(const std::string &text);

// A listing says each name on one line as said_text says it (a data set
// named with a newline as "\n", as one named with a backslash and an "n"
// is said too): the name the file stores for a name as the given line of
// the listing (0 the first) says it (a path picked from the listing, its
// guess), itself when the line says it as stored.
std::string hdf5_stored_name_on_line(size_t line, const std::string &listed);
// The same of the first line that says the name so.
std::string hdf5_stored_name(const std::string &listed);
// The listing and its stored names, kept aside while another file is read,
// and put back.
struct hdf5_listing_copy {
    std::string text;
    std::vector<std::pair<size_t, std::vector<std::pair<std::string, std::string>>>> line_names;
};
hdf5_listing_copy hdf5_copy_listing();
void hdf5_restore_listing(const hdf5_listing_copy &copy);
// Builds the sorted listing of an open file (hdf5_header_listing). With
// met, the virtual data sets it lists that the structure probe may
// describe to the viewer (described_virtual, hdf5_job.h) go there; with
// known (the probe's of this file), each of those is listed as described,
// never opened: libhdf5 would decode every mapping again.
void h5_dump_header(hid_t file, std::vector<described_virtual> *met = nullptr,
                    const std::vector<described_virtual> *known = nullptr);
// The visit callback: appends one object's entry; 0 to go on, -1 to stop.
// data: null, or the walk's own (met and known above).
herr_t h5_dump_object(hid_t location, const char *path, const H5O_info_t *info, void *data);

std::string h5_type_name(hid_t type);
// Filter names in pipeline order joined by ", "; sets hdf5_kept.signed16 for LZ4 and bitshuffle.
std::string h5_filter_names(hid_t dataset);

// Sorts the lines of text in place, natural order, at most 10000 lines.
void sort_header_lines(char *text);
// The same; starts (when given) gets, for each line of the sorted text in
// turn, where it began in the text before the sort.
void sort_lines(char *text, std::vector<size_t> *starts);
// Natural order of two strings given through pointers to them: -1, 0 or 1.
int compare_natural(const void *a, const void *b);
// Replaces every occurrence of search by a replacement that is not longer.
void replace_in_place(char *text, const char *search, const char *replacement);
// A line with "= N x M" after its first '=' (a data set of two or more dimensions).
int scan_dimensions(const char *line);
