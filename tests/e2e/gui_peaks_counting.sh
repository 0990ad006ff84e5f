#!/usr/bin/env bash
# The peak search on frames of photon-counting detectors (Pilatus 6M and
# Eiger 16M sizes, most pixels genuine zeros, gaps marked negative): the batch
# mode and the Predictions window's "Find Peaks" write the same peaks, at the
# fixture's known spot positions.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_generated make-counting-frames.py || exit 1

gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/interactive_check.py" "$GUI_WORK" 24 peaks ||
    gui_fail "peak search, batch and window"
gui_finish gui_peaks_counting
