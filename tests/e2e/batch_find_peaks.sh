#!/usr/bin/env bash
# vesk -find_peaks writes peaks.file in the current directory, strongest first,
# and fails with status -1 and no peaks.file when the image cannot be read.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0

/usr/bin/python3 - <<'PY'
import numpy as np
rng = np.random.default_rng(7)
a = rng.poisson(20, (256, 256)).astype(np.float64)
yy, xx = np.mgrid[0:256, 0:256]
for (x, y, h) in [(60.3, 120.7, 3000), (180.0, 40.0, 2000), (200.5, 200.2, 1000)]:
    a += h * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / 2.0)
a.astype(np.uint16).tofile("frame.raw")
PY

"$VESK" -find_peaks -ushort -nx 256 -ny 256 frame.raw 2>stderr.txt
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: exit status $rc"; cat stderr.txt; fail=1; }
if ! head -1 peaks.file | grep -qx "DPS-PF A1.0"; then echo "FAIL: first line"; fail=1; fi
expected=$'120.70 60.30\n40.00 180.00\n200.20 200.50'
got=$(tail -n +2 peaks.file)
# Positions to within 0.3 pixel, in order of strength.
/usr/bin/python3 - "$got" <<'PY' || fail=1
import sys
rows = [tuple(map(float, l.split())) for l in sys.argv[1].splitlines()]
want = [(120.7, 60.3), (40.0, 180.0), (200.2, 200.5)]
if len(rows) != 3 or any(abs(a - c) > 0.3 or abs(b - d) > 0.3 for (a, b), (c, d) in zip(rows, want)):
    print("FAIL: peaks", rows); sys.exit(1)
PY

rm -f peaks.file
"$VESK" -find_peaks missing.img 2>stderr.txt
rc=$?
[ $rc -eq 255 ] || { echo "FAIL: missing image gave status $rc"; fail=1; }
grep -q "vesk: error loading missing.img" stderr.txt || { echo "FAIL: message"; fail=1; }
[ ! -e peaks.file ] || { echo "FAIL: peaks.file written for a missing image"; fail=1; }


exit $fail
