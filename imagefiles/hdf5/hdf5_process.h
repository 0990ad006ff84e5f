// The one set-up that makes this process the reading process (the enum that
// says which process this is: hdf5_process_kind.h).
#pragma once

#include "imagefiles/hdf5/hdf5_process_kind.h"

// The one set-up of the reading process, called by its helper (which forks
// every worker ready) and again by every job (a no-op there, done already):
// it is marked the reading process, the library is opened with its error
// stack off for good (what fails is said in the viewer's own words), our
// filters are registered, Blosc's plugin may use every core, and the file
// and data set access properties are made once.
void hdf5_set_up_reading_process();
