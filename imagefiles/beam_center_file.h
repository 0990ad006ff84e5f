// The beam-centre file ".vesk_beam_center" beside the images: the last centre
// shown for an image of that directory and that image's size.
#pragma once

#include <cstddef>

extern double last_written_beam_x, last_written_beam_y;
extern char last_written_beam_path[1024];

// Path of the current image's beam-centre file into destination[cap]; empty
// when image_file_name is empty.
void beam_center_file_path(char *destination, size_t cap);
// x, y in/out, image pixels: the command-line centre once, else the file's
// centre for an image of its size, else kept or -1, -1 for none.
void read_beam_center(double *x, double *y);
// Records the centre for the current image's directory, skipping a repeat of
// the last centre written to the same file.
void write_beam_center_file(double x, double y);
