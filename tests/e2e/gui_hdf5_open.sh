#!/usr/bin/env bash
# The viewer opens HDF5 files without waiting on what is no file, and shows
# only the data set the user named, refusing a file that does not hold it:
# lib/hdf5_open_check.py, over the remote control, with the files of
# lib/hdf5_open_fixtures.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_fixtures "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_open_fixtures.py" fx files
hdf5_gui_check hdf5_open_check.py "HDF5 files opened through load_image" \
    "the system's Blosc plugin is not installed"
gui_finish gui_hdf5_open
