// The format readers the reader dispatch chooses from. Each returns 1 on
// success and -1 on failure, and reports the failure itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;
struct image_file;

// Reader dispatch, raw data and group sums (imagefiles/dispatch.cpp).
int read_image(const char *name, image_record *rec);
int read_image_group(const char *name, image_record *rec);
// read_image_group into a record that is not the image shown (a background):
// afterwards the current image's values (size, geometry, beam centre, type,
// frames, statistics of the reader, header text and HDF5 listing) are those
// from before the read, whatever it did; only rec changed.
int read_image_group_aside(const char *name, image_record *rec);

// Every reader has the one form the format table calls: (name, record, open
// file). It reads the header, takes its keys (from a table where the header
// has keys) and reads the pixels; it fills its record, and the dispatch makes
// the record's size the current image's. A reader that opens the file again
// by name (CBFlib, libtiff, HDF5) closes the stream first.

// SMV (imagefiles/smv.cpp).
int read_smv_image(const char *name, image_record *rec, image_file *f);
// Packed ".pck" raw data (imagefiles/ccp4_pack.cpp; the codec itself is in
// imagefiles/ccp4_pack.h): finds the identifier line, grows the record's buffer
// to its size, decodes, widens the values (signed for a signed-short read),
// sets the record's size, and appends the identifier line to header_text. 1, or -1 (reported on standard error).
int read_pck_image(const char *name, image_record *rec, image_file *f);

// MAR image plate and MAR345 (imagefiles/mar.cpp; header swap in imagefiles/mar_header.cpp).
// The old format is turned by -90 degrees with auto_rotate; the header's
// binary fields are listed in header_text. mar_packed (a field of the image
// record, common/current_image.h) is set for a packed MAR345 image;
// start_image_values clears it before each read, and a failed read leaves the
// record as it was.
int read_mar_image(const char *name, image_record *rec, image_file *f);
void format_mar_header(const unsigned char *header_copy);
void swap_mar_header(image_record *rec);

// R-AXIS and marccd (imagefiles/raxis_marccd.cpp).
// Each lists its header in header_text after a successful read. The readers
// call format_raxis_header and format_marccd_header with a null pointer,
// meaning the header the last R-AXIS or marccd read kept.
int read_raxis_image(const char *name, image_record *rec, image_file *f);
void format_raxis_header(const unsigned char *header_copy);
int read_marccd_image(const char *name, image_record *rec, image_file *f);
void format_marccd_header(const unsigned char *header_copy);

// EDF and Bruker (imagefiles/edf_bruker.cpp).
int read_edf_image(const char *name, image_record *rec, image_file *f);
int read_bruker_image(const char *name, image_record *rec, image_file *f);

// numpy, MRC and TIFF (imagefiles/numpy_mrc_tiff.cpp).
int read_numpy_image(const char *name, image_record *rec, image_file *f);
int read_mrc_image(const char *name, image_record *rec, image_file *f);
// The TIFF directory listing is appended to header_text.
int read_tiff_image(const char *name, image_record *rec, image_file *f);

// CBF through CBFlib (imagefiles/cbf.cpp; CBFlib itself runs in the reading
// process, imagefiles/cbf_isolated.cpp) and mini-CBF (imagefiles/minicbf.cpp).
// read_cbf_file: the text header from the stream into header_text, then the
// image by name through CBFlib (read_cbf_image); a failed read leaves the
// header of the image on screen (saved_header_text) as it is.
int read_cbf_file(const char *name, image_record *rec, image_file *f);
int read_cbf_header(image_file *f, char *header, char *first_line);
int read_cbf_image(const char *name, image_record *rec, char *header);
int read_minicbf_image(const char *name, image_record *rec, image_file *f);
// Set by the mini-CBF reader when it fell back to CBFlib, which has applied
// -iscale/-offset already; the dispatch clears it before each read.
extern int minicbf_read_by_cbflib;

// HDF5, NeXus and Eiger (imagefiles/hdf5/hdf5_reader.cpp, built from hdf5_open.cpp,
// hdf5_pixels.cpp and hdf5_metadata.cpp).
int read_hdf5_image(const char *name, image_record *rec, image_file *f);
int is_hdf5_signature(const unsigned char *bytes);
// Reads the "/x" and "/y" maps of a pixel-map file (-pixelmap) for later loads.
void load_pixelmap(const char *path);
