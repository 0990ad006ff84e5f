// CCP4 packed-image codec.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_pck_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "packed"); }
