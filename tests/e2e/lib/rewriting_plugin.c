/* A filter plugin whose decode writes a file anew in the middle of a read, at
 * a point the test knows: a source of a virtual data set changed while it is
 * read, once or at every read, as a detector's writer that re-creates its
 * files changes it. Its decode leaves the chunk as it is (the values are
 * stored plain); before that it counts itself, a line in DIR/decodes, and
 * writes the file TARGET anew with the next of the versions the test
 * prepared, DIR/vK.h5 (K the count plus one): renamed in over TARGET, or its
 * bytes written into TARGET in place. What to do comes from the reading
 * process's environment:
 *   REWRITING_PLUGIN_DIR     DIR
 *   REWRITING_PLUGIN_TARGET  TARGET
 *   REWRITING_PLUGIN_HOW     "once" or "every" (at the first decode only, or
 *                            at each), then "replaced" or "in_place"
 * Filter REWRITING_FILTER_ID; a test offers it alone in HDF5_PLUGIN_PATH. */
#include <H5PLextern.h>
#include <hdf5.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define REWRITING_FILTER_ID 32750

/* The bytes of `from` written over those of `to`, in the same file. */
static void write_in_place(const char *from, const char *to)
{
    static char bytes[1 << 20];
    const int in = open(from, O_RDONLY);
    const ssize_t n = in >= 0 ? read(in, bytes, sizeof bytes) : -1;
    if (in >= 0) close(in);
    const int out = open(to, O_WRONLY | O_TRUNC);
    if (out < 0) return;
    if (n > 0 && write(out, bytes, (size_t)n) != n) fprintf(stderr, "rewriting plugin: %s cut short\n", to);
    close(out);
}

/* This decode's number, from 1: DIR/decodes grows by a line. */
static long count_decode(const char *dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/decodes", dir);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return 0;
    if (write(fd, "d\n", 2) != 2) fprintf(stderr, "rewriting plugin: %s not counted\n", path);
    close(fd);
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size / 2 : 0;
}

static size_t decode(unsigned flags, size_t n, const unsigned cd[], size_t nbytes, size_t *size, void **buf)
{
    (void)n;
    (void)cd;
    (void)size;
    (void)buf;
    const char *dir = getenv("REWRITING_PLUGIN_DIR"), *target = getenv("REWRITING_PLUGIN_TARGET"),
               *how = getenv("REWRITING_PLUGIN_HOW");
    if (!(flags & H5Z_FLAG_REVERSE) || !dir || !target || !how) return nbytes;
    const long k = count_decode(dir);
    if (k < 1 || (strncmp(how, "once", 4) == 0 && k > 1)) return nbytes;
    char next[4096];
    snprintf(next, sizeof next, "%s/v%ld.h5", dir, k + 1);
    if (strstr(how, "in_place"))
        write_in_place(next, target);
    else if (rename(next, target) != 0)
        fprintf(stderr, "rewriting plugin: %s not renamed\n", next);
    return nbytes;
}

static const H5Z_class2_t rewriting = {
    .version = H5Z_CLASS_T_VERS,
    .id = REWRITING_FILTER_ID,
    .encoder_present = 1,
    .decoder_present = 1,
    .name = "rewriting (a test's)",
    .can_apply = NULL,
    .set_local = NULL,
    .filter = decode,
};

H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
const void *H5PLget_plugin_info(void) { return &rewriting; }
