// The raw files of external storage: see hdf5_external_raw.h.
#include "imagefiles/hdf5/hdf5_external_raw.h"

#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <hdf5.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

// Walks the external file list in the data set's creation properties and checks each name at the
// place external_raw_file_place works out for it. The first one that is not a regular file ends
// the walk, so a call reports at most one refusal.
bool external_raw_files_found(hid_t ds)
{
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    // True means only that nothing was found to refuse: with no creation properties, or a count of
    // zero or below, no file is looked at.
    if (!creation) return true;
    const h5_handle &dcpl = *creation;
    const int count = dcpl.valid() ? H5Pget_external_count(dcpl.get()) : 0;
    std::vector<char> name(4097);
    for (int i = 0; i < count; i++) {
        off_t offset = 0;
        hsize_t size = 0;
        name[0] = '\0';
        if (H5Pget_external(dcpl.get(), unsigned(i), name.size(), name.data(), &offset, &size) < 0) continue;
        // H5Pget_external leaves a name that fills the buffer without a terminator; this cuts it
        // to 4096 characters.
        name.back() = '\0';
        const std::string place = external_raw_file_place(ds, name.data());
        struct stat st;
        // stat follows symbolic links, so a link to a regular file passes, and it opens nothing,
        // so a FIFO cannot block here.
        const bool there = stat(place.c_str(), &st) == 0;
        if (there && S_ISREG(st.st_mode)) continue;
        const std::string what = hdf5_object_path(ds, HDF5_PATH_SAID) + " of " + hdf5_file_name_of(ds);
        const std::string why =
            there ? file_not_regular_words(place)
                  : source_refusal_text(source_fault::missing, std::string("its external raw file ") + name.data(),
                                        place);
        hdf5_refuse("Vesk: %s cannot be read: %s.", what.c_str(), why.c_str());
        return false;
    }
    return true;
}
