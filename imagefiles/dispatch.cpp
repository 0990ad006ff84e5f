// Reader dispatch, raw data and group sums. Placeholder until the loader lands.
#include "common/globals.h"
#include "imagefiles/readers.h"

#include <cstdio>

int read_image_group(const char *name, image_record *)
{
    fprintf(stderr, "%s: cannot read %s: image loading is not available yet\n", program_name,
            name ? name : "");
    return -1;
}
