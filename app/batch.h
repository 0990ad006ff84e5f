#pragma once
// The batch modes: no display, one job, then the process ends.
[[noreturn]] void batch_find_peaks(int argc, char **argv);
[[noreturn]] void batch_print_header(int argc, char **argv);
[[noreturn]] void batch_convert(int argc, char **argv);

// The output kind of a batch conversion from the end of its name, compared
// without regard to case: 1 TIFF ("tif", "tiff"), 2 JPEG ("jpg", "jpeg"),
// 3 SMV ("img"); 0 for a name of 3 characters or fewer or any other ending.
// The name "stdout" is JPEG, written to standard output.
int conversion_output_kind(const char *name);
