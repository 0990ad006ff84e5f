// SMV images and ASCII output.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_smv_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "SMV"); }
