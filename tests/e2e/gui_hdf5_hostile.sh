#!/usr/bin/env bash
# The viewer survives load_image (remote control) of each hostile HDF5 file of
# scripts/make-fixtures-hdf5-hostile.py, the frame on screen unchanged, and
# says a stalled structure read took too long: lib/hdf5_hostile_check.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

/usr/bin/python3 "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-hostile.py" "$GUI_WORK/fx" >/dev/null ||
    gui_fail "the fixture script failed"
mkfifo "$GUI_WORK/fx/fifo_source.h5" || gui_fail "no FIFO"
gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_hostile_check.py" "$GUI_WORK" 24
status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || gui_fail "hostile HDF5 files through load_image"
[ "$status" -ne 77 ] || gui_skip_case "the stalling plugin (no C compiler for the fixtures)"
gui_finish gui_hdf5_hostile
