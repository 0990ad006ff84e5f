/* A plugin of filter 32008 standing in for a bitshuffle plugin where none is
 * installed: its set-local callback adds a value to the filter values a file
 * declares (Debian's bitshuffle plugin rewrites them too), so that a plugin
 * left loaded in a fixture script's writing process changes the files it
 * writes next; its decode fails. Built as libh5bshuf.so, the name of
 * Debian's. */
#include <H5PLextern.h>
#include <hdf5.h>

#define STAND_IN_ID 32008

static herr_t set_local(hid_t dcpl, hid_t type, hid_t space)
{
    unsigned flags, cd[17];
    size_t n = 16;
    (void)type;
    (void)space;
    if (H5Pget_filter_by_id2(dcpl, STAND_IN_ID, &flags, &n, cd, 0, NULL, NULL) < 0 || n > 16) return -1;
    cd[n] = 0x5a5a;
    return H5Pmodify_filter(dcpl, STAND_IN_ID, flags, n + 1, cd);
}

static size_t decode(unsigned flags, size_t n, const unsigned cd[], size_t nbytes, size_t *size, void **buf)
{
    (void)flags;
    (void)n;
    (void)cd;
    (void)nbytes;
    (void)size;
    (void)buf;
    return 0;
}

static const H5Z_class2_t stand_in = {
    .version = H5Z_CLASS_T_VERS,
    .id = STAND_IN_ID,
    .encoder_present = 1,
    .decoder_present = 1,
    .name = "stand-in bitshuffle",
    .can_apply = NULL,
    .set_local = set_local,
    .filter = decode,
};

H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
const void *H5PLget_plugin_info(void) { return &stand_in; }
