// Raw binary data (type codes 0, 1, 7, 8, 11, 14, 15, 17, 18).
#pragma once

struct image_record;
struct image_file;

// Reads -nx x -ny values of the raw type of file_type (or packed ".pck" data)
// after -skip bytes into rec, with the header line of the type, and closes the
// file. 1, or -1 after its message.
int read_raw_image(const char *name, image_record *rec, image_file *f);

// The reads remember which size they left in image_width and image_height, so
// that a size a +-90 rotation turned is not taken for a new -nx/-ny:
// after a raw read, the size it left;
void note_raw_size_left();
// after the size left by a read was turned (image_width and image_height swapped).
void note_size_turned(int before_w, int before_h);
