// Which process this is to the HDF5 reader: the viewer, or the reading
// process, where libhdf5 may decode what the viewer does not (its filter
// functions and plugins meet a file's bytes only there). A data set's route
// is decided for one of them (hdf5_layout.h). The enum alone, for the files
// that decide by it; the reading process's set-up, which makes a process
// the reading process, is hdf5_process.h.
#pragma once

enum class hdf5_process { viewer, reading_process };

// This process: the reading process once hdf5_set_up_reading_process
// (hdf5_process.h) made it so. Asked only where a data set is opened for a
// read.
hdf5_process hdf5_this_process();
