// The values that belong to the image on screen, held in one record.
//
// Each successful read fills the record afresh from its file and from the
// values the user fixed (the Fix toggles, -distance, -beam_center and the
// other sticky options, a value typed into the Settings or Properties window);
// a failed read puts the record back as it was before the read. The app then
// pushes the record into the windows in one place (app/window_sync.h). A new
// per-image value is added here, as a field, and is then saved, restored and
// kept apart from the background and group reads with the rest.
//
// The names the rest of the program reads (image_width, beam_x_px, ...) are
// views of the fields: plain references bound once, so that reading or
// writing them is reading or writing the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/file_types.h"

constexpr size_t IMAGE_NAME_SIZE = 1024;
// The SMV header kept for rewriting holds at most this many characters.
constexpr size_t SMV_HEADER_SIZE = 80000;
// Bins of the whole image's value histogram (common/histogram.h).
constexpr int HIST_BINS = 65537;

// A buffer of fixed length on the heap that copies like a value: a copy gets
// its own cells, and an assignment writes into the cells already there, so a
// pointer taken to them (the histogram the Line window plots) stays good for
// the record's lifetime, and a record saved on the stack stays small.
template <typename T, size_t N> class record_buffer {
public:
    record_buffer() : cells_(new T[N]()) {}
    record_buffer(const record_buffer &o) : record_buffer()
    {
        std::copy(o.cells_.get(), o.cells_.get() + N, cells_.get());
    }
    record_buffer &operator=(const record_buffer &o)
    {
        if (this != &o) std::copy(o.cells_.get(), o.cells_.get() + N, cells_.get());
        return *this;
    }
    // Used like the array it replaces.
    operator T *() const { return cells_.get(); }
    static constexpr size_t size() { return N; }

private:
    std::unique_ptr<T[]> cells_;
};

// Where a geometry value in force came from.
enum value_source {
    VALUE_FROM_START,   // the start-up value: nothing has set it yet
    VALUE_FROM_HEADER,  // the image's header or metadata
    VALUE_FROM_FILE,    // the beam-centre file beside the image (the centre only)
    VALUE_FROM_USER,    // an option, a Fix toggle, or typed into a window by the user
    VALUE_FROM_DEFAULT  // the header had none: the built-in default, or the image centre
};

// The values each read starts afresh (start_image_values): a fresh value of
// this part, with what the user fixed carried over, replaces the old one. The
// member initialisers are the values a fresh start has.
struct per_read_values {
    // Geometry, and where each value came from.
    double distance = 0.0;    // mm
    double wavelength = 0.0;  // Angstrom
    double pixel_size = 0.0;  // mm
    double two_theta = 0.0;   // degrees
    value_source distance_from = VALUE_FROM_START, wavelength_from = VALUE_FROM_START;
    value_source pixel_size_from = VALUE_FROM_START, two_theta_from = VALUE_FROM_START;
    // Beam centre in image pixels; known when the header gave it.
    double beam_x_px = -1.0, beam_y_px = -1.0;
    int beam_center_known = 0;
    value_source beam_from = VALUE_FROM_START;
    // Thresholds.
    int overload = 65000;
    int header_overload = 0;  // the SMV and EDF readers: the header's saturation value
    value_source overload_from = VALUE_FROM_START;
    // Flags the header or the reader set.
    int pilatus12m = 0;
    int mar_packed = 0;
    int smv_packed = 0;
    int stats_from_reader = 0;
    // Oscillation.
    double osc_start = 0.0, osc_end = 0.0, osc_range = 0.0;
};

struct current_image_record {
    // Size.
    int width = 0, height = 0;
    // What each read starts afresh.
    per_read_values read;
    int cylinder_axis = 0;  // cylinder_direction
    // Beam centre in mm (kept across reads until a reader or the user sets it).
    double beam_x_mm = 0.0, beam_y_mm = 0.0;
    // Thresholds the reads keep.
    int underload = -1;
    int min_valid = 0;
    int smv_pad_data_format = 0;  // the SMV header had PAD_DATA_FORMAT
    // The SMV header kept for rewriting: the image's own when it was read
    // from SMV, else the last one built for it; Save as SMV edits it in place.
    record_buffer<char, SMV_HEADER_SIZE + 1> smv_header;
    // The whole image's histogram and the bin mapping it was made with: filled
    // by a 16-bit reader that counts while it widens, else by the automatic
    // contrast of the post-load step.
    record_buffer<int32_t, HIST_BINS> histogram;
    double histogram_offset = 0.0, histogram_factor = 1.0;
    // Statistics.
    int data_min = 0, data_max = 0;
    float data_mean = 0.0f;
    // Position in a multi-frame file or a series.
    int total_slabs = 0;
    int current_slab = 0;
    int slab_thickness = 1;
    int group_files_read = 0;
    // File identity.
    int file_type = FT_UNKNOWN;  // file_type_code; unknown before any image
    char file_name[IMAGE_NAME_SIZE] = {};
    // The load that fills the record has finished: its centre belongs to the
    // image named by file_name and may be written beside it. Cleared while a
    // read is running.
    int settled = 0;
};

// The record of the image on screen. Its writers: the readers (through
// apply_header_values and their own header keys), the load sequence
// (app/load_sequence.cpp), the options at start-up, and the windows where the
// user edits a value (Settings, Properties, the pointer's centre moves).
extern current_image_record current_image;

// Views under the names the rest of the program uses.
inline int &image_width = current_image.width;
inline int &image_height = current_image.height;
inline double &crystal_distance = current_image.read.distance;
inline double &wavelength = current_image.read.wavelength;
inline double &pixel_size = current_image.read.pixel_size;
inline double &two_theta = current_image.read.two_theta;
inline int &cylinder_axis = current_image.cylinder_axis;
inline double &beam_x_px = current_image.read.beam_x_px;
inline double &beam_y_px = current_image.read.beam_y_px;
inline double &beam_x_mm = current_image.beam_x_mm;
inline double &beam_y_mm = current_image.beam_y_mm;
inline int &beam_center_known = current_image.read.beam_center_known;
inline int &overload_value = current_image.read.overload;
inline int &header_overload_value = current_image.read.header_overload;
inline int &underload_value = current_image.underload;
inline int &min_valid_value = current_image.min_valid;
inline int &pilatus12m = current_image.read.pilatus12m;
inline int &mar_packed = current_image.read.mar_packed;
inline int &smv_packed = current_image.read.smv_packed;
inline int &stats_from_reader = current_image.read.stats_from_reader;
inline int &smv_pad_data_format = current_image.smv_pad_data_format;
inline record_buffer<char, SMV_HEADER_SIZE + 1> &smv_header = current_image.smv_header;
inline record_buffer<int32_t, HIST_BINS> &image_histogram = current_image.histogram;
inline double &saved_hist_offset = current_image.histogram_offset;
inline double &saved_hist_factor = current_image.histogram_factor;
inline double &osc_start = current_image.read.osc_start;
inline double &osc_end = current_image.read.osc_end;
inline double &osc_range = current_image.read.osc_range;
inline int &data_min = current_image.data_min;
inline int &data_max = current_image.data_max;
inline float &data_mean = current_image.data_mean;
inline int &total_slabs = current_image.total_slabs;
inline int &current_slab = current_image.current_slab;
inline int &slab_thickness = current_image.slab_thickness;
inline int &group_files_read = current_image.group_files_read;
inline int &file_type = current_image.file_type;
inline char (&image_file_name)[IMAGE_NAME_SIZE] = current_image.file_name;
