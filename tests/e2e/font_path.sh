#!/usr/bin/env bash
# The start-up font-path step against a real X server (Xvfb): the -fp
# directory or $RUZOZEZ/fonts goes to the front of the server's font path once.
set -u
: "${VESK:?VESK must name the built program}"
if ! command -v Xvfb >/dev/null || ! command -v xset >/dev/null; then
    echo "Xvfb or xset missing: skipped"
    exit 77  # reported as skipped
fi
# The GUI tests' harness: a private server with a pinned font path and no
# reset when the last client leaves, so that the path set by one start is
# still there for the next.
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24 800x600
work=$GUI_WORK
unset RUZOZEZ

fail() { gui_fail "$*"; }
font_path() { xset q | sed -n '/^Font Path:/{n;p}' | tr -d ' '; }

# A directory the server accepts: a font directory with no fonts in it.
mkdir -p fonts ruzozez/fonts
printf '0\n' >fonts/fonts.dir
printf '0\n' >ruzozez/fonts/fonts.dir

"$VESK" -exit -fp "$work/fonts" image.img 2>err.txt
grep -qxF "Adding $work/fonts/ to fontpath" err.txt || { fail "-fp: no Adding line"; cat err.txt; }
grep -qF "No such file: image.img" err.txt || fail "-fp: the start did not go on"
case $(font_path) in
"$work/fonts/,"*) ;;
*) fail "-fp: font path is $(font_path)" ;;
esac

# A second start finds the directory there and adds nothing.
"$VESK" -exit -fp "$work/fonts" image.img 2>err.txt
grep -qF "Adding" err.txt && fail "second start added the directory again"
[ "$(font_path | tr ',' '\n' | grep -cxF "$work/fonts/")" -eq 1 ] || fail "directory twice in the font path"

# $RUZOZEZ/fonts, without a trailing slash; with -fp too, "fonts" is appended to it.
RUZOZEZ="$work/ruzozez" "$VESK" -exit image.img 2>err.txt
grep -qxF "Adding $work/ruzozez/fonts to fontpath" err.txt || { fail "RUZOZEZ: no Adding line"; cat err.txt; }
RUZOZEZ=/elsewhere "$VESK" -exit -fp "$work/ruzozez/" image.img 2>err.txt
grep -qF "Adding" err.txt && fail "-fp with RUZOZEZ: $work/ruzozez/fonts was already there"

# A directory the server refuses is reported, and the start goes on.
"$VESK" -exit -fp /no/such/dir image.img 2>err.txt
grep -qxF "Adding /no/such/dir/ to fontpath" err.txt || fail "bad directory: no Adding line"
grep -qxF "vesk error: Bad font path..." err.txt || { fail "bad directory: no error line"; cat err.txt; }
grep -qF "No such file: image.img" err.txt || fail "bad directory: the start stopped"

# A directory too long for the working path is left out with a message.
long_dir="/$(printf 'd%.0s' $(seq 200))"
"$VESK" -exit -fp "$long_dir" image.img 2>err.txt
grep -qF "font directory too long" err.txt || fail "long directory: no message"
grep -qF "Adding" err.txt && fail "long directory was added"

# -nofp and -display skip the step.
before=$(font_path)
"$VESK" -exit -nofp -fp /no/other image.img 2>err.txt
"$VESK" -exit -display "$DISPLAY" -fp /no/other image.img 2>>err.txt
grep -qF "Adding" err.txt && fail "-nofp or -display did not skip the font path"
[ "$(font_path)" = "$before" ] || fail "font path changed under -nofp or -display"

gui_finish "font path"
