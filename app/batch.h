#pragma once
// The batch modes: no display, one job, then the process ends.

struct image_record;
[[noreturn]] void batch_find_peaks(int argc, char **argv);
[[noreturn]] void batch_print_header(int argc, char **argv);
[[noreturn]] void batch_convert(int argc, char **argv);

// The output kind of a batch conversion from the end of its name, compared
// without regard to case: 1 TIFF ("tif", "tiff"), 2 JPEG ("jpg", "jpeg"),
// 3 SMV ("img"); 0 for a name of 3 characters or fewer or any other ending.
// The name "stdout" is JPEG, written to standard output.
int conversion_output_kind(const char *name);

// The batch peak search (-find_peaks): reads image with read_image_group into
// marimage and searches it with 300 spots, I/sigma 5.0, spacing 6 and the
// batch switches. Returns the exit status: 0 done, -1 the image could not be
// read ("vesk: error loading %s\n"), 1 the peak files could not be written.
int batch_peak_search(const char *image);
// The search part of it on an image already in rec.
int batch_peak_search_image(const image_record *rec);
