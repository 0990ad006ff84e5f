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

#include <cstddef>

constexpr size_t IMAGE_NAME_SIZE = 1024;

// Where a geometry value in force came from.
enum value_source {
    VALUE_FROM_START,   // the start-up value: nothing has set it yet
    VALUE_FROM_HEADER,  // the image's header or metadata
    VALUE_FROM_FILE,    // the beam-centre file beside the image (the centre only)
    VALUE_FROM_USER,    // an option, a Fix toggle, or typed into a window by the user
    VALUE_FROM_DEFAULT  // the header had none: the built-in default, or the image centre
};

struct current_image_record {
    // Size.
    int width = 0, height = 0;
    // Geometry, and where each value came from.
    double distance = 0.0;    // mm
    double wavelength = 0.0;  // Angstrom
    double pixel_size = 0.0;  // mm
    double two_theta = 0.0;   // degrees
    int cylinder_axis = 0;    // cylinder_direction
    value_source distance_from = VALUE_FROM_START, wavelength_from = VALUE_FROM_START;
    value_source pixel_size_from = VALUE_FROM_START, two_theta_from = VALUE_FROM_START;
    // Beam centre in image pixels and in mm; known when the header gave it.
    double beam_x_px = -1.0, beam_y_px = -1.0;
    double beam_x_mm = 0.0, beam_y_mm = 0.0;
    int beam_center_known = 0;
    value_source beam_from = VALUE_FROM_START;
    // Thresholds.
    int overload = 65000;
    int header_overload = 0;  // the SMV and EDF readers: the header's saturation value
    int underload = -1;
    value_source overload_from = VALUE_FROM_START;
    int min_valid = 0;
    // Flags the header or the reader set.
    int pilatus12m = 0;
    int mar_packed = 0;
    int smv_packed = 0;
    int stats_from_reader = 0;
    // Oscillation and statistics.
    double osc_start = 0.0, osc_end = 0.0, osc_range = 0.0;
    int data_min = 0, data_max = 0;
    float data_mean = 0.0f;
    // Position in a multi-frame file or a series.
    int total_slabs = 0;
    int current_slab = 0;
    int slab_thickness = 1;
    int group_files_read = 0;
    // File identity.
    int file_type = 6;  // file_type_code; unknown before any image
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
inline double &crystal_distance = current_image.distance;
inline double &wavelength = current_image.wavelength;
inline double &pixel_size = current_image.pixel_size;
inline double &two_theta = current_image.two_theta;
inline int &cylinder_axis = current_image.cylinder_axis;
inline double &beam_x_px = current_image.beam_x_px;
inline double &beam_y_px = current_image.beam_y_px;
inline double &beam_x_mm = current_image.beam_x_mm;
inline double &beam_y_mm = current_image.beam_y_mm;
inline int &beam_center_known = current_image.beam_center_known;
inline int &overload_value = current_image.overload;
inline int &header_overload_value = current_image.header_overload;
inline int &underload_value = current_image.underload;
inline int &min_valid_value = current_image.min_valid;
inline int &pilatus12m = current_image.pilatus12m;
inline int &mar_packed = current_image.mar_packed;
inline int &smv_packed = current_image.smv_packed;
inline int &stats_from_reader = current_image.stats_from_reader;
inline double &osc_start = current_image.osc_start;
inline double &osc_end = current_image.osc_end;
inline double &osc_range = current_image.osc_range;
inline int &data_min = current_image.data_min;
inline int &data_max = current_image.data_max;
inline float &data_mean = current_image.data_mean;
inline int &total_slabs = current_image.total_slabs;
inline int &current_slab = current_image.current_slab;
inline int &slab_thickness = current_image.slab_thickness;
inline int &group_files_read = current_image.group_files_read;
inline int &file_type = current_image.file_type;
inline char (&image_file_name)[IMAGE_NAME_SIZE] = current_image.file_name;
