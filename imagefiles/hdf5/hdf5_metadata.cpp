// The geometry of an HDF5 file, taken from its object listing: a table of the
// keys writers use (NeXus, Eiger, other beamlines' own), searched in the
// listing with the value after the '=' on the key's own line. Where several
// keys name one value, the first whose value is plausible gives it.
#include "imagefiles/hdf5/hdf5_reader.h"

#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/header_values.h"
#include "imagefiles/key_table.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

struct h5_keys {
    std::optional<double> wavelength, distance, pixel_size, beam_x, beam_y, overload;
};

// A value is kept when it is a number, plausible, and no row before gave
// one. Writers fill values they do not know with NaN as well as -9999.
void keep_first(std::optional<double> &slot, double v, bool plausible)
{
    if (!slot && plausible && std::isfinite(v)) slot = v;
}

// No diffraction wavelength lies below 0.01 A: a smaller one is another
// quantity under a matching name (a storage ring's energy in GeV read as a
// photon energy in joules).
constexpr double MIN_WAVELENGTH = 0.01;
bool plausible_wavelength(double v, double upper) { return v >= MIN_WAVELENGTH && v < upper; }

void h5_take_wavelength(h5_keys &k, const char *value, const char *)
{
    const double v = atof(value);
    keep_first(k.wavelength, v, plausible_wavelength(v, 20.0));
}

// A photon energy in eV.
void h5_take_energy_ev(h5_keys &k, const char *value, const char *)
{
    const double e = atof(value);
    const double v = e != 0.0 ? 12398.42 / e : 0.0;
    keep_first(k.wavelength, v, plausible_wavelength(v, 20.0));
}

// A photon energy in joules.
void h5_take_energy_joule(h5_keys &k, const char *value, const char *)
{
    const double e = atof(value);
    const double v = e != 0.0 ? 1.98645e-15 / e : 0.0;
    keep_first(k.wavelength, v, plausible_wavelength(v, 100.0));
}

// Millimetres, or metres when below 1.
void h5_take_distance(h5_keys &k, const char *value, const char *)
{
    double v = atof(value);
    if (v < 1.0) v *= 1000.0;
    keep_first(k.distance, v, v != 0.0);
}

// Millimetres, or metres when below 0.01.
void h5_take_pixel_size(h5_keys &k, const char *value, const char *)
{
    double v = atof(value);
    if (v < 0.01) v *= 1000.0;
    keep_first(k.pixel_size, v, v != 0.0);
}

// -9999 is the fill writers put for a value not known.
bool known(double v) { return v != H5_NOT_FOUND; }

void h5_take_beam_x(h5_keys &k, const char *value, const char *)
{
    const double v = atof(value);
    keep_first(k.beam_x, v, known(v));
}

void h5_take_beam_y(h5_keys &k, const char *value, const char *)
{
    const double v = atof(value);
    keep_first(k.beam_y, v, known(v));
}

void h5_take_overload(h5_keys &k, const char *value, const char *)
{
    const double v = atof(value);
    keep_first(k.overload, v, v != 0.0 && known(v));
}

// A key starting with "/" matches whole path components only; the space
// after each key ends the path before the listing's " = ".
const key_row<h5_keys> h5_key_table[] = {
    {KEY_ASSIGNED, "/wavelength ", h5_take_wavelength},
    {KEY_ASSIGNED, "/detector_energy_in_eV ", h5_take_energy_ev},
    {KEY_ASSIGNED, "photon_wavelength ", h5_take_wavelength},
    {KEY_ASSIGNED, "photon_energy_ev ", h5_take_energy_ev},
    {KEY_ASSIGNED, "wavelength ", h5_take_wavelength},
    {KEY_ASSIGNED, "/energy ", h5_take_energy_joule},
    {KEY_ASSIGNED, "/detector_distance ", h5_take_distance},
    {KEY_ASSIGNED, "DISTANCE ", h5_take_distance},
    {KEY_ASSIGNED, "detector_pixelsize ", h5_take_pixel_size},
    {KEY_ASSIGNED, "PIXEL_SIZE ", h5_take_pixel_size},
    {KEY_ASSIGNED, "/detector_beam_center_x ", h5_take_beam_x},
    {KEY_ASSIGNED, "BEAM_CENTER_X ", h5_take_beam_x},
    {KEY_ASSIGNED, "BEAM_CENTRE_X ", h5_take_beam_x},
    {KEY_ASSIGNED, "/detector_beam_center_y ", h5_take_beam_y},
    {KEY_ASSIGNED, "BEAM_CENTER_Y ", h5_take_beam_y},
    {KEY_ASSIGNED, "BEAM_CENTRE_Y ", h5_take_beam_y},
    {KEY_ASSIGNED, "/saturation_value ", h5_take_overload},
    {KEY_ASSIGNED, "/detector_overload ", h5_take_overload},
    {KEY_ASSIGNED, "/detectorSpecific/countrate_correction_cutoff ", h5_take_overload},
    {KEY_ASSIGNED, "/countrate_correction_cutoff ", h5_take_overload},
};

h5_keys listing_keys()
{
    h5_keys k;
    take_found_keys(h5_key_table, k, hdf5_header_listing());
    return k;
}

double or_not_found(const std::optional<double> &v) { return v.value_or(H5_NOT_FOUND); }

}  // namespace

double h5_wavelength() { return or_not_found(listing_keys().wavelength); }
double h5_distance() { return or_not_found(listing_keys().distance); }
double h5_pixel_size() { return or_not_found(listing_keys().pixel_size); }
double h5_beam_x() { return or_not_found(listing_keys().beam_x); }
double h5_beam_y() { return or_not_found(listing_keys().beam_y); }
double h5_overload() { return or_not_found(listing_keys().overload); }

void h5_apply_metadata(image_record *rec, bool keep_typed)
{
    // A value the listing lacks leaves its target as it was; the pixel size,
    // the beam centre and the overload are current values, not the record's.
    const h5_keys k = listing_keys();
    header_values hv;
    if (k.wavelength) hv.wavelength = float(*k.wavelength);
    if (k.distance) hv.distance = float(*k.distance);
    hv.current_pixel_size = k.pixel_size;
    hv.beam_x = k.beam_x;
    hv.beam_y = k.beam_y;
    // A centre in the metadata is the image's own, like a header centre of the
    // other formats: a beam-centre file written for another size cannot
    // replace it.
    hv.beam_marks_known = hv.beam_x.has_value() && hv.beam_y.has_value();
    // An overload of 4294967295 (all bits set) saturates instead of turning negative.
    if (k.overload) hv.overload = saturate_to_int32(*k.overload);
    if (keep_typed) {
        const current_image_record &c = current_image;
        if (c.read.wavelength_from == VALUE_FROM_USER) hv.wavelength.reset();
        if (c.read.distance_from == VALUE_FROM_USER) hv.distance.reset();
        if (c.read.pixel_size_from == VALUE_FROM_USER) hv.current_pixel_size.reset();
    }
    if (!rec) return;
    start_header_values(rec, false);
    apply_header_values(hv, rec);
}
