// The raw files of external storage: see hdf5_external_raw.h.
#include "imagefiles/hdf5/hdf5_external_raw.h"

#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Where libhdf5 looks for a raw file of a data set's external storage by
// the name the file gives it: an absolute name as it is; else under the
// prefix HDF5_EXTFILE_PREFIX names, or with none the prefix of the data set's
// access properties ("${ORIGIN}" at its start the folder of the file holding
// the data set); with no prefix (or "."), the name from the working
// directory. Said as a full path.
std::string external_raw_place(hid_t ds, const std::string &name)
{
    if (!name.empty() && name[0] == '/') return name;
    std::string prefix;
    const char *env = getenv("HDF5_EXTFILE_PREFIX");
    if (env && env[0]) {
        prefix = env;
    } else {
        const h5_handle access(H5Dget_access_plist(ds));
        const ssize_t n = access.valid() ? H5Pget_efile_prefix(access.get(), nullptr, 0) : -1;
        if (n > 0 && n < 65536) {
            std::vector<char> text(size_t(n) + 1, '\0');
            H5Pget_efile_prefix(access.get(), text.data(), text.size());
            prefix = text.data();
        }
    }
    const std::string origin = "${ORIGIN}";
    if (prefix.compare(0, origin.size(), origin) == 0) {
        std::string file = hdf5_file_name_of(ds);
        const size_t slash = file.rfind('/');
        prefix =
            (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + prefix.substr(origin.size());
    }
    std::string place = prefix.empty() || prefix == "." ? name : prefix + (prefix.back() == '/' ? "" : "/") + name;
    if (place[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here)) place = std::string(here) + "/" + place;
    }
    return place;
}

}  // namespace

bool external_raw_files_found(hid_t ds)
{
    const h5_handle dcpl(H5Dget_create_plist(ds));
    const int count = dcpl.valid() ? H5Pget_external_count(dcpl.get()) : 0;
    std::vector<char> name(4097);
    for (int i = 0; i < count; i++) {
        off_t offset = 0;
        hsize_t size = 0;
        name[0] = '\0';
        if (H5Pget_external(dcpl.get(), unsigned(i), name.size(), name.data(), &offset, &size) < 0) continue;
        name.back() = '\0';
        const std::string place = external_raw_place(ds, name.data());
        struct stat st;
        const bool there = stat(place.c_str(), &st) == 0;
        if (there && S_ISREG(st.st_mode)) continue;
        const std::string what = hdf5_object_path(ds, HDF5_PATH_SAID) + " of " + hdf5_file_name_of(ds);
        if (there)
            hdf5_refuse("Vesk: %s cannot be read: %s: not a regular file.", what.c_str(), place.c_str());
        else
            hdf5_refuse("Vesk: %s cannot be read: %s (looked for at %s).", what.c_str(),
                        file_missing_words(std::string("its external raw file ") + name.data()).c_str(),
                        place.c_str());
        return false;
    }
    return true;
}
