// HDF5, NeXus and Eiger reading. The last file stays open so that stepping
// through the frames of a stack only reads the frames asked for. The file and
// the data set are opened in hdf5_open.cpp, the values read in
// hdf5_pixels.cpp, the geometry taken from the object listing in
// hdf5_metadata.cpp.
#include "imagefiles/hdf5/hdf5_reader.h"

#include "common/file_identity.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/hdf5/hdf5_decode_filters.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_read_steps.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

hdf5_kept_file &hdf5_kept = *new hdf5_kept_file;

namespace {

// Is the image on screen (the record before this read) from this file?
bool file_on_screen(const char *name)
{
    if (!image_shown || !image_file_name[0]) return false;
    if (strcmp(name, image_file_name) == 0) return true;
    file_identity a, b;
    return identity_of_path(name, &a) && identity_of_path(image_file_name, &b) && a.same_contents(b);
}

// The read itself; read_hdf5_image reports the reason of its failure.
int read_hdf5_steps(const char *name, image_record *rec, image_file *f)
{
    hdf5_register_filters();
    hdf5_init_dataset_names();
    // What the file names is looked for once in this read, a sum of frames
    // included: every frame comes from the same data files.
    hdf5_look_for_places_anew();
    hdf5_kept_file &file = hdf5_kept;
    const bool reuse =
        file.id.valid() && !file.name.empty() && file.name == name && hdf5_unchanged_since_opened(file, name, f);
    if (!reuse) {
        if (hdf5_open_file(file, name, f) < 0) return -1;
        file.signed16 = false;
        hdf5_header_clear();
        // The virtual data sets the structure probe described are listed
        // as it found them, unopened here.
        h5_dump_header(file.id.get(), nullptr, &file.described);
    }
    // The metadata are the geometry of a file that replaces another on
    // screen, also of the file kept open (an HDF5 file shown again after an
    // SMV image). While the reads stay in the file on screen (its slabs, steps
    // and the movie) a value the user typed since keeps its place.
    h5_apply_metadata(rec, file_on_screen(name));
    if (dectris_kludge == 1) file.signed16 = true;

    read_handles h;
    bool compound = false, opaque = false;
    if (hdf5_open_pixel_dataset(file, h, &compound, &opaque) != 1) return hdf5_fail_open_file(file);
    // A candidate passed over on the way is no reason of what fails next.
    hdf5_forget_reason();
    dataset_shape d;
    if (hdf5_read_dataset_shape(h, opaque, &d) != 1) return hdf5_fail_open_file(file);
    if (d.select && hdf5_select_slabs(h, d.rank, d.dims) != 1) return hdf5_fail_open_file(file);
    size_t image_pixels = 0;
    if (d.width * d.height < 1 || !checked_pixel_count(d.width, d.height, &image_pixels)) {
        hdf5_refuse("Vesk: file %s is %d x %d pixels.", name, saturate_to_int32(double(d.width)),
                    saturate_to_int32(double(d.height)));
        return hdf5_fail_open_file(file);
    }
    rec->overflow_pixels = 0;
    rec->total_pixels_x = int32_t(d.width);
    rec->total_pixels_y = int32_t(d.height);
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    if (hdf5_read_pixels(name, rec, h, d, compound, image_pixels) != 1) return hdf5_fail_open_file(file);
    return 1;
}

}  // namespace

int read_hdf5_image(const char *name, image_record *rec, image_file *f)
{
    if (!name || !rec) return -1;
    hdf5_forget_reason();
    const int r = read_hdf5_steps(name, rec, f);
    // Why it failed goes where the user looks, before the dispatcher's line
    // that names the file.
    if (r != 1) hdf5_report_reason();
    return r;
}
