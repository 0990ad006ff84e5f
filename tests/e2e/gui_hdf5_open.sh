#!/usr/bin/env bash
# The viewer opens HDF5 files without waiting on what is no file, and shows
# only the data set the user named: lib/hdf5_open_check.py, over the remote
# control, with the files of lib/hdf5_open_fixtures.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_open_fixtures.py" files "$GUI_WORK/fx" ||
    gui_fail "the fixture script failed"
gui_start_xvfb 24
status=0
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_open_check.py" "$GUI_WORK" 24 || status=$?
case $status in
0) ;;
77) gui_skip_case "the system's Blosc plugin is not installed" ;;
*) gui_fail "HDF5 files opened through load_image" ;;
esac
gui_finish gui_hdf5_open
