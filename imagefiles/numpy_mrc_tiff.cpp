// numpy, MRC and TIFF images.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_numpy_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "numpy"); }
int read_mrc_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "MRC"); }
int read_tiff_image(const char *name, image_record *, image_file *, char *) { return reader_not_available(name, "TIFF"); }
