/* Whether libhdf5 finds a filter in a plugin, as vesk's reading process
 * would before vesk registers its own filters: this program links libhdf5
 * alone and registers nothing, so a filter that is not one of the library's
 * own is available here only through a plugin of HDF5's search path.
 *
 * Usage: plugin_filter ID
 * Prints libhdf5's answer, the folders it searched and the library there that
 * provides the filter. Status 0: available; 1: not; 2: not asked (usage, or
 * libhdf5 failed). */
#include <H5PLextern.h>
#include <dirent.h>
#include <dlfcn.h>
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The folders libhdf5 searches for plugins, in its order, one line. */
static void print_folders(void)
{
    unsigned count = 0;
    if (H5PLsize(&count) < 0) count = 0;
    printf("searched:");
    for (unsigned i = 0; i < count; i++) {
        char folder[4096];
        if (H5PLget(i, folder, sizeof folder) > 0) printf(" %s", folder);
    }
    printf("%s\n", count ? "" : " (no folder)");
}

/* Whether the library at path is a filter plugin for id. It stays loaded
 * when it is (as libhdf5 keeps a plugin it has found). */
static int provides(const char *path, H5Z_filter_t id)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 0;
    H5PL_type_t (*type_of)(void) = (H5PL_type_t(*)(void))dlsym(lib, "H5PLget_plugin_type");
    const void *(*info_of)(void) = (const void *(*)(void))dlsym(lib, "H5PLget_plugin_info");
    const H5Z_class2_t *c =
        type_of && info_of && type_of() == H5PL_TYPE_FILTER ? (const H5Z_class2_t *)info_of() : NULL;
    const int found = c && c->id == id;
    if (!found) dlclose(lib);
    return found;
}

/* Names the first library of the search path that provides id, walking the
 * folders in libhdf5's order: which plugin the answer came from, for the
 * message of a check that it should not have. */
static void print_provider(H5Z_filter_t id)
{
    unsigned count = 0;
    if (H5PLsize(&count) < 0) count = 0;
    for (unsigned i = 0; i < count; i++) {
        char folder[4096];
        if (H5PLget(i, folder, sizeof folder) <= 0) continue;
        DIR *d = opendir(folder);
        if (!d) continue;
        struct dirent *e;
        while ((e = readdir(d))) {
            char path[8192];
            const size_t n = strlen(e->d_name);
            if (n < 4 || strcmp(e->d_name + n - 3, ".so") != 0) continue;
            snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
            if (provides(path, id)) {
                printf("provided by: %s\n", path);
                closedir(d);
                return;
            }
        }
        closedir(d);
    }
    printf("provided by: no library of the folders searched\n");
}

int main(int argc, char **argv)
{
    char *end = NULL;
    const long id = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || *end || id < H5Z_FILTER_RESERVED || id > H5Z_FILTER_MAX) {
        fprintf(stderr, "usage: plugin_filter ID (a filter number from %d to %d)\n", H5Z_FILTER_RESERVED,
                H5Z_FILTER_MAX);
        return 2;
    }
    unsigned state = 0;
    if (H5PLget_loading_state(&state) < 0) return 2;
    const htri_t avail = H5Zfilter_avail((H5Z_filter_t)id);
    if (avail < 0) {
        fprintf(stderr, "plugin_filter: libhdf5 could not say whether filter %ld is available\n", id);
        return 2;
    }
    printf("filter %ld: %s\n", id, avail ? "available" : "not available");
    if (!(state & H5PL_FILTER_PLUGIN)) printf("filter plugins: turned off (HDF5_PLUGIN_PRELOAD)\n");
    print_folders();
    if (avail) print_provider((H5Z_filter_t)id);
    return avail ? 0 : 1;
}
