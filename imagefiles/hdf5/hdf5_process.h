// Which process this is to the HDF5 reader: the viewer, or the reading
// process, where libhdf5 may decode what the viewer does not (its filter
// functions and plugins meet a file's bytes only there). A data set's route
// is decided for one of them (hdf5_layout.h).
#pragma once

enum class hdf5_process { viewer, reading_process };

// This process: the reading process once hdf5_set_up_reading_process made it
// so. Asked only where a data set is opened for a read.
hdf5_process hdf5_this_process();

// The one set-up of the reading process, called by its helper (which forks
// every worker ready) and again by every job (a no-op there, done already):
// it is marked the reading process, the library is opened with its error
// stack off for good (what fails is said in the viewer's own words), our
// filters are registered, Blosc's plugin may use every core, and the file
// and data set access properties are made once.
void hdf5_set_up_reading_process();
