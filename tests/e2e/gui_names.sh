#!/usr/bin/env bash
# Names a user or a file gives, shown on the screen in their own characters
# where the interface's Latin-1 fonts have them and as their escapes where
# not, never as other characters, and whole: the main window's titles
# (_NET_WM_NAME in UTF-8, WM_NAME in Latin-1), the message area, the Load
# window's list (a double click loads the very file listed) and the Info
# window's listing; the remote print_header of a header that would command
# the terminal escaped; the Load and Save windows' name fields showing names
# as the lists do, naming what the user typed there in the locale's
# encoding and a name the font cannot show as itself while left as it was
# set (lib/names_check.py). At depth 24 in the C.UTF-8 locale and at depth 8
# in the C locale, and the name fields again at depth 8 in the C.UTF-8
# locale, each under a window manager where one is installed (openbox).
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
/usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null || { echo "h5py missing: skipped"; exit "$GUI_SKIP_STATUS"; }
for run in "24 C.UTF-8" "8 C" "8 C.UTF-8 fields"; do
    read -r depth locale cases <<<"$run"
    gui_start_xvfb "$depth"
    if command -v openbox >/dev/null; then gui_start_wm || continue; fi
    /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/names_check.py" "$GUI_WORK" "$depth" "$locale" $cases ||
        gui_fail "names${cases:+ ($cases)} at depth $depth in the $locale locale"
    gui_stop_xvfb
done
gui_finish gui_names
