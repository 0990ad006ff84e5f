// A data set's external storage: its raw files, looked for before a read
// where libhdf5 will look for them.
#pragma once

#include <hdf5.h>

// Whether every raw file of the data set's external storage is a regular
// file where libhdf5 looks for it; else the read is refused naming the file
// and where it was looked for (reported): libhdf5 says only that a raw file
// did not open, and a FIFO would hold the read until its time ran out.
bool external_raw_files_found(hid_t ds);
