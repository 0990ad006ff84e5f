#!/usr/bin/env bash
# In the viewer, the message area says why an HDF5 read was refused (a data
# file missing, a filter not available, a damaged chunk, a pattern's block
# file, a short split source, a reading process killed from outside, a data
# set named with escapes and a newline, said on one line), as standard error
# does, and a file of bitshuffle with Zstandard inside is shown:
# lib/hdf5_reasons_check.py over the remote control, with the files of
# scripts/make-fixtures-hdf5-hostile.py, make-fixtures-hdf5-places.py and
# make-fixtures-hdf5-names.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_fixtures "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-hostile.py" hostile
hdf5_gui_fixtures "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-places.py" places
hdf5_gui_fixtures "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-names.py" names
# A master whose data files are still to come.
mkdir "$GUI_WORK/alone" && cp "$GUI_WORK/places/run/master_ext.h5" "$GUI_WORK/alone/" || gui_fail "no master alone"
hdf5_gui_check hdf5_reasons_check.py "reasons of refused HDF5 reads in the message area" \
    "the stalling plugin (no C compiler for the fixtures)"
gui_finish gui_hdf5_reasons
