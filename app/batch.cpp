// The batch modes: peak search, header print and conversion.
#include "app/batch.h"

#include "app/options.h"
#include "app/usage.h"
#include "analysis/peaksearch.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The file names of the batch modes come from the end of the argument vector.
char batch_name[1024];

const char *take_batch_name(const char *arg)
{
    if (strlen(arg) >= sizeof batch_name) {
        fprintf(stderr, "vesk: file name too long: %s\n", arg);
        exit(-1);
    }
    copy_bounded(batch_name, sizeof batch_name, arg);
    return batch_name;
}

[[noreturn]] void not_available(const char *what)
{
    fprintf(stderr, "vesk: %s is not available yet\n", what);
    fflush(stderr);
    exit(-1);
}

bool ends_with_nocase(const char *name, size_t len, const char *ending)
{
    size_t n = strlen(ending);
    return len >= n && strcasecmp(name + len - n, ending) == 0;
}

}  // namespace

int conversion_output_kind(const char *name)
{
    size_t len = strlen(name);
    if (len <= 3) return 0;
    if (ends_with_nocase(name, len, "tif") || ends_with_nocase(name, len, "tiff")) return 1;
    if (ends_with_nocase(name, len, "jpg") || ends_with_nocase(name, len, "jpeg")) return 2;
    if (ends_with_nocase(name, len, "img")) return 3;
    return 0;
}

void batch_find_peaks(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 2) print_usage();
    const char *name = take_batch_name(argv[argc - 1]);
    // 0 when the peak files were written, -1 when the image could not be read,
    // 1 when a peak file could not be written.
    exit(batch_peak_search(name));
}

void batch_print_header(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 2) print_usage();
    const char *name = take_batch_name(argv[argc - 1]);
    saved_header_text[0] = '\0';
    read_image_group(name, &marimage);  // the header is printed whatever the read gave
    print_header(name);
    exit(0);
}

void batch_convert(int argc, char **argv)
{
    parse_options(argc, argv);
    if (argc <= 3) print_usage();
    if (conversion_output_kind(argv[argc - 1]) == 0) print_usage();
    take_batch_name(argv[argc - 2]);
    not_available("the batch conversion to TIFF, JPEG and SMV");
}
