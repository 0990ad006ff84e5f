// EDF and Bruker images.
#pragma once

#include <cstddef>

struct image_file;

// Read count elements of size bytes (bruker_read_elements) or length bytes
// (bruker_read_bytes) from the file into buffer. 0 on success; on a short read
// the system's error number (EIO when the stream just ended) with *bytes_out -1.
int bruker_read_elements(image_file *f, size_t count, size_t size, void *buffer, long *bytes_out);
int bruker_read_bytes(image_file *f, size_t length, void *buffer, long *bytes_out);
