#!/usr/bin/env bash
# In the viewer, a pattern-named virtual data set that grows while it is
# shown: the added block's frame is read, and a block removed
# ends the data set, the refusal naming it: lib/hdf5_pattern_growth_check.py
# over the remote control, with the files of make-fixtures-hdf5.py
# --pattern-blocks.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

/usr/bin/python3 "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py" --pattern-blocks 10 "$GUI_WORK/blocks" gzip \
    >/dev/null || gui_fail "the fixture script failed"
gui_start_xvfb 24
HDF5_PLUGIN_PATH= /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_pattern_growth_check.py" "$GUI_WORK" 24 ||
    gui_fail "a pattern-named virtual data set growing while shown"
gui_finish gui_hdf5_pattern_growth
