// EDF and Bruker images.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_edf_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "EDF"); }
int read_bruker_image(const char *name, image_record *, image_file *) { return reader_not_available(name, "Bruker"); }
