// R-AXIS and marccd images.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_raxis_image(const char *name, image_file *, image_record *, int) { return reader_not_available(name, "R-AXIS"); }
void format_raxis_header(const unsigned char *) {}
int read_marccd_image(const char *name, image_file *, image_record *, int) { return reader_not_available(name, "marccd"); }
void format_marccd_header(const unsigned char *) {}
