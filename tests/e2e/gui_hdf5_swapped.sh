#!/usr/bin/env bash
# The viewer loads a name swapped between an HDF5 file and a FIFO as fast as
# it goes, a thousand times over the remote control, and never waits for
# the FIFO's writer, neither to read it as HDF5 nor as a prediction file:
# lib/hdf5_swapped_check.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_check hdf5_swapped_check.py "loads of a name swapped with a FIFO"
gui_finish gui_hdf5_swapped
