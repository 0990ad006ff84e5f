#!/usr/bin/env bash
# In the viewer, at screen depths 24 and 8, a file a single-writer/
# multiple-reader writer holds open while it appends Pilatus 100K frames:
# each new frame followed under -autoload (asked with set_slab, named in
# the status file) and then with the remote slab, shown at once as h5py
# reads it: lib/hdf5_swmr_check.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
for depth in 24 8; do
    gui_start_xvfb "$depth"
    HDF5_PLUGIN_PATH= /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_swmr_check.py" "$GUI_WORK/depth$depth" \
        "$depth" || gui_fail "a file its SWMR writer appends frames to, followed at depth $depth"
done
gui_finish gui_hdf5_swmr
