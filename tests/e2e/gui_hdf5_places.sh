#!/usr/bin/env bash
# In the viewer, a frame of a virtual data set master whose data file is
# missing or cut is refused: the image on screen stays (title and pixels),
# the message area names the data file, and the next good frame loads:
# lib/hdf5_places_check.py over the remote control, with the files of
# scripts/make-fixtures-hdf5-places.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_fixtures "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-places.py" fx
hdf5_gui_check hdf5_places_check.py "virtual data set frames whose data file is missing or cut"
gui_finish gui_hdf5_places
