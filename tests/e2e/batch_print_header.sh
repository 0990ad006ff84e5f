#!/usr/bin/env bash
# vesk -sa -printheader prints a file's header on the terminal as its lines,
# never as commands to it: an SMV file named with an escape that clears the
# screen, whose header holds a serial number that would set the terminal's
# title and clear its screen, a name in UTF-8 with a byte of no character
# after it and C1 controls (CSI as UTF-8 and as a byte); an HDF5 file whose
# data set is named with such an escape and a newline and whose string
# value holds one; CBF files as their writers end their lines: a Pilatus
# mini-CBF (CR LF, as the detector's server writes it; a comment line holding
# an escape, a bell and a carriage return of its own), the same with LF
# line ends, a full CBF read by CBFlib and one fabio wrote (CR LF). Each
# header is printed (status 0) with every line written out below, each on a
# line of its own that ends as the file's lines end (LF, or CR LF kept),
# escaped as every message says such names; standard error as a whole holds
# no control byte but those line ends, and each of its lines is UTF-8
# without a C1 control.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python "$VESK_SOURCE_DIR/scripts" <<'PY'
import os
import subprocess
import sys

import h5py
import numpy as np
from fabio.cbfimage import CbfImage

from batch_check import check, finish, terminal_safe
from hdf5_batch import FACTOR, VESK, WORK

sys.path.insert(0, sys.argv[3])
import sibling_script  # noqa: E402

SMV_NAME = b"sn\x1b[2J.img"
header = (b"{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=8;\nSIZE2=6;\n"
          b"PIXEL_SIZE=0.1;\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\nOPERATOR=M\xc3\xbcller\xff;\n"
          b"CSI=\xc2\x9b2J\x9b;\n}\n").ljust(512)
with open(os.path.join(WORK.encode(), SMV_NAME), "wb") as f:
    f.write(header + np.arange(48, dtype="<u2").tobytes())
with h5py.File(os.path.join(WORK, "names.h5"), "w") as f:
    f.create_dataset(b"x\x1b]0;pwned\x07\nnext", data=np.arange(20, dtype=np.uint16).reshape(4, 5))
    f.create_dataset("note", data=np.bytes_(b"a\x1b[31mred"))
fmt2 = sibling_script.load("make-fixtures-fmt2.py")
pixels = np.arange(48, dtype=np.int32).reshape(6, 8)
comments = fmt2.PILATUS_COMMENTS + ["# Comment: \x1b]0;pwned\x07 a\rb"]
fmt2.minicbf(os.path.join(WORK, "pilatus.cbf"), pixels, comments=comments)
fmt2.minicbf(os.path.join(WORK, "pilatus_lf.cbf"), pixels, comments=comments, lf=True)
fmt2.full_cbf(os.path.join(WORK, "full.cbf"), pixels, comments=["# Detector: PILATUS 6M, S/N 60-0001"])
CbfImage(data=pixels).write(os.path.join(WORK, "fabio.cbf"))

# The lines each print must hold, written out by hand, and how the file's
# lines end (each of those lines ends so on standard error, and each line
# of the header between "Begin Header" and "End Header" does).
ODD = "# Comment: \\x1b]0;pwned\\x07 a\\rb"
CASES = {
    SMV_NAME: (["Begin Header for sn\\x1b[2J.img", "DETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;",
                "OPERATOR=M\u00fcller\\xff;", "CSI=\\u009b2J\\x9b;", "End Header for sn\\x1b[2J.img"], b"\n"),
    b"names.h5": (["Begin Header for names.h5", "/note = a\\x1b[31mred",
                   "/x\\x1b]0;pwned\\x07\\nnext = 4 x 5, H5T_STD_U16LE", "End Header for names.h5"], b"\n"),
    b"pilatus.cbf": (["# Detector: PILATUS 6M, S/N 60-0001", ODD, "X-Binary-Size-Padding: 4095"], b"\r\n"),
    b"pilatus_lf.cbf": (["# Detector: PILATUS 6M, S/N 60-0001", ODD, "X-Binary-Size-Padding: 4095"], b"\n"),
    b"full.cbf": (["# Detector: PILATUS 6M, S/N 60-0001", "_diffrn_radiation_wavelength.wavelength 0.9"], b"\r\n"),
    b"fabio.cbf": (["_array_data.data", "X-Binary-Element-Byte-Order: LITTLE_ENDIAN"], b"\r\n"),
}
def seen(text):
    """A text shown in a failure's report without its control characters."""
    return "".join(c if c == "\n" or (" " <= c and not "\x7f" <= c <= "\x9f") else ascii(c)[1:-1] for c in text)


for name, (want, end) in CASES.items():
    what = seen(name.decode(errors="backslashreplace"))
    try:
        p = subprocess.run([VESK, "-sa", "-printheader", name], cwd=WORK, capture_output=True, timeout=120 * FACTOR,
                           env=dict(os.environ, HDF5_PLUGIN_PATH=""))
        rc, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        rc, err = None, b"no end in time"
    shown = seen(err.decode(errors="backslashreplace")[-1500:])
    check(rc == 0, f"{what}: status {rc}\n{shown}")
    lines = terminal_safe(what, err, shown, crlf=end == b"\r\n")
    for line in want:
        check(line in lines, f"{what}: no line\n  {line}\n{shown}")
        check(b"\n" + line.encode() + end in b"\n" + err, f"{what}: the line\n  {line}\ndoes not end in {end}\n{shown}")
    # Every line of the header ends as the file's do (the last as the print
    # ends it, after the header's own last line end).
    begin, end_at = err.find(b"Begin Header for "), err.find(b"End Header for ")
    header = err[err.find(b"\n", begin) + 1:end_at] if 0 <= begin < end_at else b""
    printed = header.splitlines(keepends=True)
    check(printed and all(line.endswith(end) for line in printed[:-1]) and printed[-1].endswith(b"\n"),
          f"{what}: a line of the header printed does not end in {end}\n{shown}")
finish()
PY
