// CBF images through CBFlib.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_cbf_header(image_file *, char *, char *) { return -1; }
int read_cbf_image(const char *name, image_record *, char *) { return reader_not_available(name, "CBF"); }
