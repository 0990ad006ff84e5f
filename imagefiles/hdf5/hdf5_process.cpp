// Which process this is (hdf5_process_kind.h) and the one set-up that makes
// it the reading process: see hdf5_process.h.
#include "imagefiles/hdf5/hdf5_process.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_decode_filters.h"
#include "imagefiles/hdf5/hdf5_links.h"

#include <hdf5.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {
hdf5_process hdf5_process_now = hdf5_process::viewer;
}

hdf5_process hdf5_this_process() { return hdf5_process_now; }

void hdf5_set_up_reading_process()
{
    if (hdf5_process_now == hdf5_process::reading_process) return;
    hdf5_process_now = hdf5_process::reading_process;
    H5open();
    // Blosc's plugin decodes a chunk on one thread unless told otherwise; a
    // frame in one chunk then takes many times our own decoders' time. The
    // user's own setting stays. (No other thread runs yet.)
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores > 1) setenv("BLOSC_NTHREADS", std::to_string(std::min(cores, 64L)).c_str(), 0);
    // libhdf5 holds every source file of a virtual data set's read open at
    // once, and reads one it cannot open as the fill value: the process may
    // hold as many files as its hard limit lets it (a frame of thousands of
    // module or row files), and a read needing more is refused by its walk.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // What fails here is said by the viewer, in its own words.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hdf5_register_filters();
    // Made once, so that each worker forked from the helper has them.
    hdf5_file_access();
    hdf5_dataset_access();
}
