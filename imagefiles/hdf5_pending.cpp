// Weak stand-ins for functions of modules that are being built in parallel
// (file opening, the CCP4 packed-image codec). The real definitions replace
// them at link time; this file goes once those modules are merged.
#include "imagefiles/image_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

__attribute__((weak)) void close_image_file(const char *, image_file *f)
{
    if (!f) return;
    if (f->file) fclose(f->file);
    f->file = nullptr;
    if (f->child > 0) {
        waitpid(f->child, nullptr, 0);
        f->child = -1;
    }
}

__attribute__((weak)) int unpack_ccp4_buffer(const unsigned char *, size_t, int, int, int32_t *, size_t)
{
    fprintf(stderr, "Vesk: packed images are not supported yet\n");
    return -1;
}
