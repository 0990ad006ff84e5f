#!/usr/bin/env bash
# The viewer survives load_image (remote control) of each hostile HDF5 file of
# scripts/make-fixtures-hdf5-hostile.py, the frame on screen unchanged, has a
# virtual data set's source that was replaced under its name, or rewritten in
# place with its times put back (a source, or the file shown), read anew by
# the reading process, and says a stalled structure read took too long:
# lib/hdf5_hostile_check.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_fixtures "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-hostile.py" fx
mkfifo "$GUI_WORK/fx/fifo_source.h5" || gui_fail "no FIFO"
hdf5_gui_check hdf5_hostile_check.py "hostile HDF5 files through load_image" \
    "the stalling plugin (no C compiler for the fixtures)"
gui_finish gui_hdf5_hostile
