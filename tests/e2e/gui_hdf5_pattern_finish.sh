#!/usr/bin/env bash
# In the viewer, "%b" blocks as a detector writer leaves them while their
# master is shown, the folders' times kept: a block found without its data
# set, or written half, is read once it is finished in place (also under
# -autoload), its picture that of the same numbers; a removed block ends the
# master at the next query, also the last block, and a middle one of blocks
# in folders of their own: lib/hdf5_pattern_finish_check.py over the remote
# control.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
. "$VESK_SOURCE_DIR/tests/e2e/lib/hdf5_e2e.sh"
gui_init
hdf5_gui_check hdf5_pattern_finish_check.py "pattern-named blocks finished in place or removed while shown"
gui_finish gui_hdf5_pattern_finish
