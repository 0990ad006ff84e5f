// The two ways this program holds libhdf5's state for a while: an identifier
// it closes when done with it, and the library's error printing suspended.
#pragma once

#include <hdf5.h>

#include <utility>

// An identifier of libhdf5 (file, group, data set, space, type, property
// list, attribute) closed when it goes out of scope, by its kind's own close
// function; -1 (the library's failure) holds nothing.
class h5_handle {
public:
    h5_handle() = default;
    explicit h5_handle(hid_t id) : id_(id) {}
    h5_handle(const h5_handle &) = delete;
    h5_handle &operator=(const h5_handle &) = delete;
    h5_handle(h5_handle &&o) noexcept : id_(std::exchange(o.id_, -1)) {}
    h5_handle &operator=(h5_handle &&o) noexcept
    {
        if (this != &o) reset(std::exchange(o.id_, -1));
        return *this;
    }
    ~h5_handle() { reset(); }

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes what it held and holds id.
    void reset(hid_t id = -1)
    {
        if (id_ >= 0) close_hdf5_identifier(id_);
        id_ = id;
    }
    // Hands the identifier over without closing it.
    hid_t release() { return std::exchange(id_, -1); }

    static void close_hdf5_identifier(hid_t id)
    {
        switch (H5Iget_type(id)) {
        case H5I_FILE: H5Fclose(id); break;
        case H5I_GROUP: H5Gclose(id); break;
        case H5I_DATASET: H5Dclose(id); break;
        case H5I_DATASPACE: H5Sclose(id); break;
        case H5I_DATATYPE: H5Tclose(id); break;
        case H5I_GENPROP_LST: H5Pclose(id); break;
        case H5I_ATTR: H5Aclose(id); break;
        default: H5Idec_ref(id); break;
        }
    }

private:
    hid_t id_ = -1;
};

// Suspends HDF5's error printing for a call whose failure is expected or
// reported in the program's own words.
struct quiet_hdf5_errors {
    H5E_auto2_t func = nullptr;
    void *data = nullptr;
    quiet_hdf5_errors()
    {
        H5Eget_auto2(H5E_DEFAULT, &func, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~quiet_hdf5_errors() { H5Eset_auto2(H5E_DEFAULT, func, data); }
    quiet_hdf5_errors(const quiet_hdf5_errors &) = delete;
    quiet_hdf5_errors &operator=(const quiet_hdf5_errors &) = delete;
};
