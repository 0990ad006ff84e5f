#!/usr/bin/env bash
# In the viewer, a live virtual data set (unlimited mappings interleaving two
# sources) whose sources grow while it is shown: the new frames are read at
# the first ask, and a source removed is refused with its reason:
# lib/hdf5_live_vds_check.py over the remote control.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24
HDF5_PLUGIN_PATH= /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_live_vds_check.py" "$GUI_WORK" 24 ||
    gui_fail "a live virtual data set growing while shown"
gui_finish gui_hdf5_live_vds
