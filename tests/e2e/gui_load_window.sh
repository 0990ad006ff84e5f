#!/usr/bin/env bash
# The Load window driven as a user drives it: names typed into the file field
# with Enter (images, a ".Z" form, spot and peak lists, predictions, missing,
# junk and hostile names), the list sorted by name and by time with links and
# directories, a directory of 25000 files, the next and previous buttons and
# the movie through a series logged from the main window's title (xprop
# -spy), the slab arrows on a three-frame HDF5 file, and the window on an
# 8-bit screen.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
/usr/bin/python3 -c 'import h5py, numpy' 2>/dev/null || { echo "h5py missing: skipped"; exit "$GUI_SKIP_STATUS"; }

# ---- Fixtures -------------------------------------------------------------
S=$GUI_WORK/series
T=$GUI_WORK/timed
ODD='odd name; $(touch pwned) `touch pwned2`.img'
mkdir -p "$S/sub" "$T/adir" "$T/zdir" "$GUI_WORK/big"
# Every SMV file in one go: FILE WIDTH HEIGHT VALUE, separated by ";".
smv=()
for i in 1 2 3 4 5 6; do smv+=("$S/s_00$i.img" 64 48 $((i * 100)) ";"); done
for n in 1 2 10; do smv+=("$T/t_$n.img" 64 48 $((n * 10)) ";"); done
smv+=("$S/sub/inner.img" 64 48 7 ";" "$S/zipped_src" 64 48 900 ";" "$S/$ODD" 64 48 50 ";")
smv+=("$T/adir/a.img" 64 48 1 ";" "$GUI_WORK/big/f_1.img" 64 48 3)
(cd "$GUI_WORK/big" && seq 2 25000 | sed 's/.*/f_&.img/' | xargs touch)
gui_make_smv "${smv[@]}"
gzip -c "$S/zipped_src" >"$S/zipped.img.Z" && rm "$S/zipped_src"
printf 'neither an image nor spots\n' | gzip -c >"$S/junk.img.Z"
printf '10 20\n30 40\n' >"$S/spots.vsk"
printf 'DPS-PF A1.0\n5 6 1 2 3\n7 8 1 2 4\n' >"$S/peaks.file"
printf 'not a denzo file\n' >"$S/pred.x"
mkfifo "$S/fifo.img"
/usr/bin/python3 - "$S/stack3.h5" <<'PY'
import sys, h5py, numpy as np
data = np.stack([np.full((48, 64), 10 * (k + 1), dtype=np.uint16) for k in range(3)])
with h5py.File(sys.argv[1], "w") as f:
    f.create_dataset("/entry/data/data", data=data)
PY

touch -d '2021-01-01' "$T/t_1.img"
touch -d '2023-01-01' "$T/t_2.img"
touch -d '2022-01-01' "$T/t_10.img"
ln -s t_1.img "$T/t_link"
touch -d '2020-01-01' "$T/adir"
touch -d '2019-01-01' "$T/zdir"

# ---- Driving the window ---------------------------------------------------
# Offsets inside the Load window (its geometry is fixed by its table).
FILE_FIELD=(60 135)
DIR_FIELD=(100 35)
NEXT=(75 289)
PREVIOUS=(33 289)
MOVIE=(183 289)
MOVIE_REVERSE=(141 289)
SLAB_UP=(148 234)
SLAB_DOWN=(148 251)
LIST_X=300
ITEM_Y0=63   # the first item's middle
ITEM_H=15

click_at() { xdotool mousemove "$((LX + $1))" "$((LY + $2))" click 1; }
item_y() { echo $((LY + ITEM_Y0 + (${1} - 1) * ITEM_H)); }
# A click on a list item is never taken as the end of the click before; the
# two clicks of a double click go back to back (gui_list_click).
click_item() { gui_list_click "$((LX + LIST_X))" "$(item_y "$1")"; }
double_click_item() { gui_list_click "$((LX + LIST_X))" "$(item_y "$1")" 2; }

# sort_entry DY: the entry DY pixels below the pointer's press in the list's
# popup menu (button 3 held until the menu is posted, released on the entry).
sort_entry() {
    local before
    before=$(gui_shown_windows)
    xdotool mousemove "$((LX + LIST_X))" "$((LY + 200))" mousedown 3
    gui_wait_posted "$before" || gui_fail "button 3 on the list posted no menu"
    xdotool mousemove "$((LX + LIST_X + 40))" "$((LY + 200 + $1))" mouseup 3
}

# type_into X Y TEXT: replaces a field's text and presses Enter.
type_into() {
    xdotool windowfocus --sync "$LOAD_ID" 2>/dev/null || true
    click_at "$1" "$2"
    xdotool key End key --repeat 120 --delay 0 BackSpace
    xdotool type --delay 4 -- "$3"
    xdotool key Return
}

# wait_title TEXT: the main window's title becomes TEXT.
wait_title() {
    _titled() { [ "$(gui_title "$MAIN_ID")" = "$1" ]; }
    gui_wait_for "the title '$1'" _titled "$1" && return 0
    gui_fail "title never became '$1' (it is '$(gui_title "$MAIN_ID")')"
    return 1
}

# loads_so_far: "Loading" lines on standard error.
loads_so_far() { grep -c '^Loading ' "$GUI_LOG"; }

start_viewer() {
    gui_run "$@"
    LOAD_ID=$(gui_wait_window "Vesk Load") || exit 1
    read -r LX LY _ _ <<<"$(gui_geometry "$LOAD_ID")"
    MAIN_ID=$(xwininfo -root -tree | awk '/\("Vesk" "Vesk"\)/ { print $1; exit }')
    [ -n "$MAIN_ID" ] || { gui_fail "no main window"; exit 1; }
}

gui_start_xvfb 24
cd "$S" || exit 1
# -delay 40: the movie's frames stay on the screen long enough for every
# title to be seen by xprop.
start_viewer -delay 40 missing.img
gui_wait_log "No such file: missing.img"
xprop -spy -id "$MAIN_ID" WM_NAME >"$GUI_WORK/titles.log" 2>/dev/null &
SPY_PID=$!

# ---- Names typed into the file field ---------------------------------------
# typed name | text expected on standard error | title expected after it
while IFS='|' read -r typed message title; do
    [ -n "$typed" ] || continue
    before=$(wc -l <"$GUI_LOG")
    type_into "${FILE_FIELD[@]}" "$typed"
    gui_wait_log "$message" || echo "  after typing '$typed'"
    [ -n "$title" ] && wait_title "$title"
done <<EOF
s_001.img|Loading $S/s_001.img|Vesk - $S/s_001.img
zipped.img|Loading $S/zipped.img.Z|Vesk - $S/zipped.img.Z
spots.vsk|Reading Vsk ".vsk" File: $S/spots.vsk|Vesk - $S/zipped.img.Z
peaks.file|Reading DPS Peaks File: $S/peaks.file|Vesk - $S/zipped.img.Z
pred.x|Reading Denzo ".x" File: $S/pred.x|Vesk - $S/zipped.img.Z
missing.img|No such file: $S/missing.img|Vesk - $S/zipped.img.Z
junk.img|Unknown file type: $S/junk.img.Z|Vesk - $S/zipped.img.Z
fifo.img|Not a regular file: $S/fifo.img|Vesk - $S/zipped.img.Z
$ODD|Loading $S/$ODD|Vesk - $S/$ODD
x; touch pwned3 #|No such file: $S/x; touch pwned3 #|Vesk - $S/$ODD
EOF
grep -qF "2 spots." "$GUI_LOG" || gui_fail "the .vsk list was not read"
for f in pwned pwned2 pwned3; do [ -e "$S/$f" ] && gui_fail "a name reached a shell ($f)"; done

# A file that vanished after it was listed, and one replaced by a FIFO.
gui_make_smv "$S/later.img" 64 48 1
type_into "${DIR_FIELD[@]}" "$S"
rm "$S/later.img"
type_into "${FILE_FIELD[@]}" later.img
gui_wait_log "No such file: $S/later.img"
mkfifo "$S/later.img"
type_into "${FILE_FIELD[@]}" later.img
gui_wait_log "Not a regular file: $S/later.img"
rm "$S/later.img"
type_into "${DIR_FIELD[@]}" "$S"

# ---- Next, previous and the movie ------------------------------------------
steps_from=$(wc -l <"$GUI_LOG")
type_into "${FILE_FIELD[@]}" s_002.img
wait_title "Vesk - $S/s_002.img"
click_at "${NEXT[@]}"
wait_title "Vesk - $S/s_003.img"
click_at "${PREVIOUS[@]}"
wait_title "Vesk - $S/s_002.img"
# The movie walks the listed files to the end of the list and stops there.
click_at "${MOVIE[@]}"
wait_title "Vesk - $S/zipped.img.Z"
# Back again: the reverse movie stops at the first file it cannot read.
click_at "${MOVIE_REVERSE[@]}"
gui_wait_log "Loading $S/junk.img.Z"
wait_title "Vesk - $S/$ODD"
# The spy has logged the last title too.
gui_until grep -qF "\"Vesk - $S/$ODD\"" "$GUI_WORK/titles.log" || gui_fail "xprop never logged 'Vesk - $S/$ODD'"
kill "$SPY_PID" 2>/dev/null
wait "$SPY_PID" 2>/dev/null
# The files the steps and movies loaded, in order, as the viewer said each
# load on standard error: every one of them, whatever the machine's load.
expected="$GUI_WORK/expected_loads.txt"
{
    for n in 2 3 2 3 4 5 6; do echo "Loading $S/s_00$n.img"; done
    echo "Loading $S/zipped.img.Z"
    for n in 6 5 4 3 2 1; do echo "Loading $S/s_00$n.img"; done
    echo "Loading $S/$ODD"
    echo "Loading $S/junk.img.Z"
} >"$expected"
if ! tail -n +"$((steps_from + 1))" "$GUI_LOG" | grep '^Loading ' | diff -u "$expected" - >"$GUI_WORK/loads.diff"; then
    gui_fail "the files the steps and movies loaded differ:"
    sed 's/^/  | /' "$GUI_WORK/loads.diff" | head -30
fi
# The titles the window showed meanwhile: each a title of those loads, in
# their order, up to the last. A movie's frame may stay on the screen for
# less time than a loaded machine lets xprop read the title (it then reads
# the next one), so a title may be missed, never seen out of order.
sed -n 's/^WM_NAME(STRING) = "\(.*\)"$/\1/p' "$GUI_WORK/titles.log" | uniq >"$GUI_WORK/titles.txt"
grep -v 'junk.img.Z$' "$expected" | sed "s/^Loading /Vesk - /" >"$GUI_WORK/expected_titles.txt"
if ! /usr/bin/python3 - "$GUI_WORK/expected_titles.txt" "$GUI_WORK/titles.txt" <<'PY'; then
import sys
expected = open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read().splitlines()
seen = open(sys.argv[2], encoding="utf-8", errors="surrogateescape").read().splitlines()
# The spy's log begins before the steps: theirs are its titles from the
# first load's on (no title before the steps is that one's).
if expected[0] not in seen:
    sys.exit(f"the title {expected[0]!r} was never shown")
start = seen.index(expected[0])
k = 0
for t in seen[start:]:
    while k < len(expected) and expected[k] != t:
        k += 1
    if k == len(expected):
        sys.exit(f"the title {t!r} was shown out of the loads' order")
    k += 1
if seen[-1] != expected[-1]:
    sys.exit(f"the last title shown is {seen[-1]!r}, not {expected[-1]!r}")
PY
    gui_fail "the titles of the steps and movies are not those of their loads, in order:"
    sed 's/^/  | /' "$GUI_WORK/titles.txt" | tail -20
fi

# ---- Slab arrows on a three-frame HDF5 file ----------------------------------
type_into "${FILE_FIELD[@]}" stack3.h5
wait_title "Vesk - $S/stack3.h5 (1/3)"
click_at "${SLAB_UP[@]}"
wait_title "Vesk - $S/stack3.h5 ( [1-2]/3)"
click_at "${SLAB_UP[@]}"
wait_title "Vesk - $S/stack3.h5 ( [1-3]/3)"
# At three frames the arrow neither changes nor reads anything: the down
# arrow clicked after it (the viewer takes the clicks in order) is the one
# read between.
n=$(loads_so_far)
click_at "${SLAB_UP[@]}"
click_at "${SLAB_DOWN[@]}"
wait_title "Vesk - $S/stack3.h5 ( [1-2]/3)"
[ "$(loads_so_far)" = "$((n + 1))" ] || gui_fail "the up arrow at the top read the file again"
click_at "${SLAB_DOWN[@]}"
wait_title "Vesk - $S/stack3.h5 (1/3)"
# The same at one frame, with the up arrow after it.
n=$(loads_so_far)
click_at "${SLAB_DOWN[@]}"
click_at "${SLAB_UP[@]}"
wait_title "Vesk - $S/stack3.h5 ( [1-2]/3)"
[ "$(loads_so_far)" = "$((n + 1))" ] || gui_fail "the down arrow at one frame read the file again"

# ---- Listing by name and by time, links and directories ----------------------
# Items: ../, adir/, zdir/, t_link@, then the files.
type_into "${DIR_FIELD[@]}" "$T"
double_click_item 5
wait_title "Vesk - $T/t_1.img"
double_click_item 7
wait_title "Vesk - $T/t_10.img"
# The link names its file; a double click loads it.
double_click_item 4
wait_title "Vesk - $T/t_link"
# Newest first: the sort popup on the list (button 3), first entry.
sort_entry 12
double_click_item 5
wait_title "Vesk - $T/t_2.img"
double_click_item 6
wait_title "Vesk - $T/t_10.img"
# The newer directory first: into it, and up again.
click_item 2
double_click_item 2
wait_title "Vesk - $T/adir/a.img"
click_item 1
double_click_item 5
wait_title "Vesk - $T/t_2.img"

# A directory of 25000 files lists in a moment, in natural order.
sort_entry 35
type_into "${DIR_FIELD[@]}" "$GUI_WORK/big"
double_click_item 2
wait_title "Vesk - $GUI_WORK/big/f_1.img"

gui_close_viewer "Vesk - $GUI_WORK/big/f_1.img"
grep -qiE "warning: |X Error" "$GUI_LOG" && gui_fail "toolkit warnings: $(grep -iE 'warning: |X Error' "$GUI_LOG" | head -3)"

# ---- An 8-bit screen: the pictures and a step -------------------------------
gui_start_xvfb 8
start_viewer missing.img
type_into "${FILE_FIELD[@]}" s_004.img
wait_title "Vesk - $S/s_004.img"
click_at "${NEXT[@]}"
wait_title "Vesk - $S/s_005.img"
gui_screenshot load8.png "$LOAD_ID"
# The movie button's picture: black triangles on "Peach Puff".
convert load8.png -crop "22x22+$((MOVIE[0] - 11))+$((MOVIE[1] - 11))" txt:- >movie8.txt
black=$(grep -c '#000000' movie8.txt)
ground=$(grep -ic '#FFDAB9' movie8.txt)
[ "$black" -gt 80 ] && [ "$ground" -gt 150 ] ||
    gui_fail "movie picture on 8 bits: $black black and $ground Peach Puff pixels"
gui_close_viewer "Vesk - $S/s_005.img"

gui_finish "gui load window"
