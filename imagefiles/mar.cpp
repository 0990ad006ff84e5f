// MAR image plate and MAR345 images.
#include "imagefiles/reader_stub.h"
#include "imagefiles/readers.h"
int read_mar_image(const char *name, image_file *, image_record *, int) { return reader_not_available(name, "MAR"); }
void format_mar_header(const unsigned char *) {}
