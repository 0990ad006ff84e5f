#!/usr/bin/env bash
# The Help window driven as a user drives it, on a 24-bit and an 8-bit screen:
# a topic chosen from the Control window's Help menu shows its text (black
# writing on white in the text area), another topic shows another text, and
# the Close button hides the window.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_make_smv flat.img 64 64 100
# The Help menu on the Control window's bar, and the Close button and text
# area in the Help window (its widgets stand at fixed places).
HELP_MENU="263 15"
CLOSE="418 440"
TEXT_AREA="440x360+20+20"

click_at() {  # click_at WINDOW_X WINDOW_Y "DX DY"
    read -r dx dy <<<"$3"
    xdotool mousemove "$(($1 + dx))" "$(($2 + dy))" click 1
}

# help_topic DOWNS: chooses the topic DOWNS entries below the first with the
# keyboard once the menu is posted and waits for the Help window.
help_topic() {
    local downs=() dx dy
    for _ in $(seq "$1"); do downs+=(Down); done
    read -r dx dy <<<"$HELP_MENU"
    gui_menu "$((CX + dx))" "$((CY + dy))" "${downs[@]}" Return && gui_wait_shown "Vesk Help" &&
        { HELP_ID=$GUI_ID; return 0; }
    gui_fail "$depth-bit: Help topic $1 did not show the Help window"
    return 1
}

# The share of dark pixels in the text area of the Help window.
ink() {
    gui_screenshot "$1" "$HELP_ID"
    convert "$1" -crop "$TEXT_AREA" -colorspace Gray -threshold 50% -negate -format '%[fx:mean]' info:
}

for depth in 24 8; do
    gui_start_xvfb "$depth"
    gui_run flat.img
    gui_wait_window "Vesk - flat.img" >/dev/null || continue
    control=$(gui_wait_window "Vesk Control") || continue
    read -r CX CY _ _ <<<"$(gui_geometry "$control")"

    help_topic 0 || continue
    manual=$(ink manual.png)
    # White paper with lines of writing: some ink, mostly white.
    awk -v m="$manual" 'BEGIN { exit !(m > 0.01 && m < 0.4) }' ||
        gui_fail "$depth-bit: the manual page shows no text (ink $manual)"

    read -r HX HY _ _ <<<"$(gui_geometry "$HELP_ID")"
    click_at "$HX" "$HY" "$CLOSE"
    gui_wait_for "the Help window to hide" eval '! gui_is_viewable "$HELP_ID"' ||
        gui_fail "$depth-bit: Close did not hide the Help window"

    # Another topic: the window comes back with another text.
    help_topic 1 || continue
    ink control.png >/dev/null
    if cmp -s <(convert manual.png -crop "$TEXT_AREA" rgb:-) <(convert control.png -crop "$TEXT_AREA" rgb:-); then
        gui_fail "$depth-bit: the Control topic shows the manual's text"
    fi
    gui_close_viewer "Vesk - flat.img"
    gui_stop_xvfb
done
gui_finish help
