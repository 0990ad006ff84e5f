#!/usr/bin/env bash
# In the viewer, a frame of a virtual data set master whose data file is
# missing or cut is refused: the image on screen stays (title and pixels),
# the message area names the data file, and the next good frame loads:
# lib/hdf5_places_check.py over the remote control, with the files of
# scripts/make-fixtures-hdf5-places.py.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

/usr/bin/python3 "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-places.py" "$GUI_WORK/fx" >/dev/null ||
    gui_fail "the fixture script failed"
gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_places_check.py" "$GUI_WORK" 24 ||
    gui_fail "virtual data set frames whose data file is missing or cut"
gui_finish gui_hdf5_places
