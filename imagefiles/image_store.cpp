// The image store: pixel buffers that only grow, the header text, and the load.
#include "imagefiles/image_store.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t idata_capacity = 0;
size_t tmp_idata_capacity = 0;
size_t bg_idata_capacity = 0;

int grow_buffer(int32_t **data, size_t *capacity, size_t n, const char *what)
{
    if (n <= *capacity && *data) return 1;
    size_t bytes = checked_bytes(static_cast<int64_t>(n), sizeof(int32_t));
    if (debug_mode)
        fprintf(stderr, "Alloc: %zu bytes for %s size=%zu prev_size=%zu\n", bytes, what, n, *capacity);
    free(*data);
    *data = nullptr;
    *capacity = 0;
    if (bytes == 0) {
        fprintf(stderr, "Error: not enough memory for %zu bytes\n", n * sizeof(int32_t));
        return -1;
    }
    *data = static_cast<int32_t *>(malloc(bytes));
    if (!*data) {
        fprintf(stderr, "Error: not enough memory for %zu bytes\n", bytes);
        return -1;
    }
    *capacity = n;
    return 1;
}

}  // namespace

int alloc_idata(size_t n) { return grow_buffer(&marimage.data, &idata_capacity, n, "Idata"); }

int alloc_tmp_idata(size_t n) { return grow_buffer(&mar2.data, &tmp_idata_capacity, n, "tmp Idata"); }

int alloc_record_data(image_record *rec, size_t n)
{
    if (rec == &marimage) return alloc_idata(n);
    if (rec == &mar2) return alloc_tmp_idata(n);
    if (rec == &bg_image) return grow_buffer(&bg_image.data, &bg_idata_capacity, n, "bg Idata");
    return -1;
}

void append_header_text(const char *line)
{
    if (!line) return;
    size_t len = strnlen(header_text, HEADER_TEXT_SIZE);
    size_t add = strlen(line);
    if (len + add > 79998) return;
    memcpy(header_text + len, line, add + 1);
}

void append_header_textf(const char *fmt, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat_bounded(line, sizeof line, fmt, ap);
    va_end(ap);
    append_header_text(line);
}

// The load sequence and post-load step are placeholders until the loader lands.
int load_image_file(const char *, image_record *) { return -1; }
int show_loaded_image(image_record *, int) { return 0; }
void log_scale_data(int32_t *, size_t) {}
void print_header(const char *) {}
