// HDF5, NeXus and Eiger reading.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
#include <cstdio>
#include <cstring>
int read_hdf5_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "HDF5"); }
int is_hdf5_signature(const unsigned char *b)
{
    static const unsigned char sig[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    return b && memcmp(b, sig, 8) == 0 ? 1 : 0;
}
void load_pixelmap(const char *path)
{
    fprintf(stderr, "%s: pixel maps (%s) are not supported yet\n", program_name, path ? path : "");
}
