#!/usr/bin/env bash
# In the viewer, each rule that makes the extent kept of a "%b" master look
# again, with the folders' times an hour old so that no look is within the
# clock's tick of a change: a "latest" master replaced by the next
# collection's, blocks added where the folder's time lags or in folders of
# their own, a block removed in a sub-folder, and a block found unopenable:
# lib/hdf5_pattern_extent_check.py over the remote control.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_check hdf5_pattern_extent_check.py "the extent kept of a pattern-named master, looked at again"
gui_finish gui_hdf5_pattern_extent
