#!/usr/bin/env bash
# The viewer loads a name swapped between an HDF5 file and a FIFO as fast as
# it goes, a thousand times over the remote control, and never waits for
# the FIFO's writer, neither to read it as HDF5 nor as a prediction file:
# lib/hdf5_swapped_check.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_swapped_check.py" "$GUI_WORK" 24 ||
    gui_fail "loads of a name swapped with a FIFO"
gui_finish gui_hdf5_swapped
