// The one place that brings the windows up to date with the current values
// after a read. The readers and the computing layers only fill the image
// record and the current-value globals; everything the windows show of them
// is pushed here. Outside the viewer (batch mode) nothing happens.
#pragma once

struct read_report;

// The current-image record (common/current_image.h) in the windows that show
// it, the one place that writes them from it: the Settings window's distance,
// wavelength, pixel size, beam centre and two-theta fields, its
// cylinder-axis, unit and Fix toggles, the Properties window's overload and
// underload fields and toggles, the Load window's slab fields and toggles.
// The load sequence calls it as soon as the record is the new image's, before
// anything is drawn.
void show_current_image_values();
// The Load window's Slab and Slabs fields show the frames asked of the next
// read, else the frames on screen (the record's): after a read, and after a
// load that failed, so that the next load, arrow or remote command completes
// the frames asked, as a refused read left them. A field that keeps a text
// of its own (common/frame_request.h: a stack of one frame read whatever it
// asked, a slab arrow at its end) is left as it is.
void show_asked_frames();

// After a successful load (from the post-load step): the Settings window's
// distance, wavelength, pixel size, beam centre and two-theta fields, its
// cylinder-axis, unit and Fix toggles, the Properties window's overload and
// underload fields and toggles, the Load window's slab fields and toggles,
// the Control window's contrast fields, and, while they are shown, the Info
// window (header text or HDF5 listing) and the Statistics window.
void sync_windows_after_load();

// After every read, successful or not, what the read asked of the windows:
// the Load window's slab controls shown or hidden, the Load window raised for
// a directory met the first time, the Info window showing the header of a
// failed read.
void act_on_read_report(const read_report &report);

// The beam centre in the Settings window's fields, in the user's units and
// pixel convention; the contrast bounds in the Control window's fields (both
// in exponent form when the upper one exceeds 100000 in magnitude). The load
// and the pointer handlers that change them call these.
void show_beam_center_fields();
void show_contrast_fields();

// The toggles that show a mode chosen by options, keys or remote commands as
// well as by the toggles themselves: the Properties window's ring and slab
// combination toggles and the Control window's scale toggles. Called at
// start-up, after every load and after every remote command.
void show_mode_toggles();

// After a load has renamed the current image: the Save window's file name
// follows the new image (proposed_save_name, windows/save_window.h).
void sync_save_file_name(const char *previous_image, const char *new_image);
