#!/usr/bin/env bash
# The Save window driven as a user drives it, on a 24-bit (TrueColor) and an
# 8-bit (PseudoColor) screen with a frame of a real detector's size (2463 x
# 2527): shown by the Control window's "Save..." entry, its toggles and Apply
# clicked, the files read back by PIL, Ghostscript and numpy
# (tests/e2e/lib/save_check.py): the TIFF is the picture on the screen pixel
# for pixel, the JPEG has its size, the PostScript page shows it, the text
# and SMV files hold the frame's values; the Magnify window is saved while it
# is shown and refused with a message once it is not, keeping the file
# already there; Close hides the window.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check save_check.py "$@"; }
command -v gs >/dev/null || { echo "gs missing: skipped"; exit "$GUI_SKIP_STATUS"; }

# The frame lives in a folder of its own: the Save window writes into the
# current one, where the SMV copy must not replace it.
W=2463 H=2527
mkdir -p frames
check frame frames/frame.img $W $H || { echo "no frame"; exit 1; }

# Places in the Save window: its widgets stand at fixed places and the labels
# are the built-in pictures, so they do not depend on the fonts.
declare -A AT=(
    [image]="74 160" [magnify]="74 184" [line]="74 208"
    [ascii]="246 160" [binary]="246 184" [ps]="246 208" [tiff]="246 232" [jpeg]="246 256"
    [apply]="91 301" [close]="277 301"
)
save_click() {
    local dx dy
    read -r dx dy <<<"${AT[$1]}"
    xdotool mousemove "$((SX + dx))" "$((SY + dy))" click 1
}

# open_save: "Save..." in the Control window's File menu (chosen again when a
# busy machine posted the menu after the keys).
open_save() {
    local control attempt
    control=$(gui_wait_window "Vesk Control") || { gui_fail "$depth-bit: no Control window"; return 1; }
    read -r CX CY _ _ <<<"$(gui_geometry "$control")"
    if gui_menu "$((CX + 20))" "$((CY + 15))" Down Return && gui_wait_shown "Vesk Save"; then
        SAVE=$GUI_ID
        # Every other window beside the image window, which the screenshots
        # must show unobscured.
        local id
        for id in $(xwininfo -root -children | awk '$2 ~ /^"Vesk/ && $0 !~ /"Vesk - / { print $1 }'); do
            gui_is_viewable "$id" && xdotool windowmove --sync "$id" 700 0
        done
        xdotool windowmove --sync "$SAVE" 700 560
        read -r SX SY _ _ <<<"$(gui_geometry "$SAVE")"
        return 0
    fi
    gui_fail "$depth-bit: \"Save...\" did not show the Save window"
    return 1
}

# save_as SOURCE FORMAT FILE: chooses the two toggles, presses Apply and waits
# for the file (it appears whole, under its name, once written).
save_as() {
    rm -f "$3"
    save_click "$1"
    save_click "$2"
    save_click apply
    gui_until test -f "$3" && return 0
    gui_fail "$depth-bit: $1 as $2 wrote no $3"
    return 1
}

for depth in 24 8; do
    gui_start_xvfb "$depth"
    VESK_DISPLAY_PORT=0 gui_run -socket frames/frame.img
    IMAGE_ID=$(gui_wait_window "Vesk - frames/frame.img") || { gui_fail "$depth-bit: no image window"; continue; }
    gui_wait_log "Scale factor" || true
    open_save || { gui_close_viewer "Vesk - frames/frame.img"; continue; }
    # The image window redrawn where the other windows left it.
    gui_wait_still shown.png "$IMAGE_ID"

    # The image: its picture as the screen shows it.
    save_as image tiff frame.tif && {
        gui_screenshot shown.png "$IMAGE_ID"
        # (The readout box over the bottom rows is the window's alone.)
        check inside frame.tif shown.png 80 >/dev/null || gui_fail "$depth-bit: $(check inside frame.tif shown.png 80)"
    }
    save_as image jpeg frame.jpg && { read -r w h <<<"$(/usr/bin/python3 -c \
        'import sys; from PIL import Image; print(*Image.open(sys.argv[1]).size)' frame.tif)"
        check size frame.jpg "$w" "$h" || gui_fail "$depth-bit: JPEG size"; }
    save_as image ps frame.ps && { check eps frame.ps frame.tif || gui_fail "$depth-bit: PostScript page"; }
    if [ "$depth" = 24 ]; then
        save_as image ascii frame.asc && { check ascii frame.asc frames/frame.img || gui_fail "ASCII values"; }
        save_as image binary frame.img && { check smv frame.img frames/frame.img || gui_fail "SMV values"; }
    fi

    # The Magnify window, shown by a pixel position typed into the image
    # window: its picture and its region's values; then hidden.
    xdotool mousemove --window "$IMAGE_ID" 100 100
    xdotool type "700,900"
    xdotool key Return
    MAG=
    gui_wait_shown "Vesk Magnify" && MAG=$GUI_ID
    if [ -n "$MAG" ]; then
        gui_wait_still magnify.png "$MAG"
        read -r _ _ mw mh <<<"$(gui_geometry "$MAG")"
        save_as magnify tiff frame.tif && { check size frame.tif "$mw" "$mh" >/dev/null ||
            gui_fail "$depth-bit: Magnify TIFF $(check size frame.tif "$mw" "$mh")"; }
        save_as magnify ascii frame.asc && { check region frame.asc frames/frame.img 700 900 >/dev/null ||
            gui_fail "$depth-bit: $(check region frame.asc frames/frame.img 700 900)"; }
        xdotool windowunmap --sync "$MAG"
    else
        gui_fail "$depth-bit: a typed position did not show the Magnify window"
    fi
    before=$(md5sum <frame.tif)
    save_click magnify
    save_click tiff
    save_click apply
    gui_wait_log "can not save the Magnify window: the window is not shown" ||
        gui_fail "$depth-bit: no message for the hidden Magnify window"
    [ "$(md5sum <frame.tif)" = "$before" ] || gui_fail "$depth-bit: the existing file was touched"
    kill -0 "$VESK_PID" 2>/dev/null || gui_fail "$depth-bit: the viewer ended"

    # What the Line window shows, as text.
    save_as line ascii frame.asc && { check text frame.asc "# " || gui_fail "$depth-bit: Line text"; }

    save_click close
    gui_until eval '! gui_is_viewable "$SAVE"' || gui_fail "$depth-bit: Close left the Save window shown"
    grep -q "X Error" "$GUI_LOG" && gui_fail "$depth-bit: $(grep "X Error" "$GUI_LOG" | head -1)"
    gui_close_viewer "Vesk - frames/frame.img"
done

gui_finish "gui save"
