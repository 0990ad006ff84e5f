#!/usr/bin/env bash
# vesk -sa -printheader prints a file's header on the terminal as its lines,
# never as commands to it: an SMV file named with an escape that clears the
# screen, whose header holds a serial number that would set the terminal's
# title and clear its screen, a name in UTF-8 with a byte of no character
# after it and C1 controls (CSI as UTF-8 and as a byte); an HDF5 file whose
# data set is named with such an escape and a newline and whose string
# value holds one. Each header is printed (status 0) with every line written
# out below, each on a line of its own, escaped as every message says such
# names; standard error as a whole holds no control byte but the line ends,
# and each of its lines is UTF-8 without a C1 control.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import os
import subprocess

import h5py
import numpy as np

from batch_check import check, finish, terminal_safe
from hdf5_batch import FACTOR, VESK, WORK

SMV_NAME = b"sn\x1b[2J.img"
header = (b"{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=8;\nSIZE2=6;\n"
          b"PIXEL_SIZE=0.1;\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\nOPERATOR=M\xc3\xbcller\xff;\n"
          b"CSI=\xc2\x9b2J\x9b;\n}\n").ljust(512)
with open(os.path.join(WORK.encode(), SMV_NAME), "wb") as f:
    f.write(header + np.arange(48, dtype="<u2").tobytes())
with h5py.File(os.path.join(WORK, "names.h5"), "w") as f:
    f.create_dataset(b"x\x1b]0;pwned\x07\nnext", data=np.arange(20, dtype=np.uint16).reshape(4, 5))
    f.create_dataset("note", data=np.bytes_(b"a\x1b[31mred"))

# The lines each print must hold, written out by hand.
CASES = {
    SMV_NAME: ["Begin Header for sn\\x1b[2J.img", "DETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;",
               "OPERATOR=M\u00fcller\\xff;", "CSI=\\u009b2J\\x9b;", "End Header for sn\\x1b[2J.img"],
    b"names.h5": ["Begin Header for names.h5", "/note = a\\x1b[31mred",
                  "/x\\x1b]0;pwned\\x07\\nnext = 4 x 5, H5T_STD_U16LE", "End Header for names.h5"],
}
def seen(text):
    """A text shown in a failure's report without its control characters."""
    return "".join(c if c == "\n" or (" " <= c and not "\x7f" <= c <= "\x9f") else ascii(c)[1:-1] for c in text)


for name, want in CASES.items():
    what = seen(name.decode(errors="backslashreplace"))
    try:
        p = subprocess.run([VESK, "-sa", "-printheader", name], cwd=WORK, capture_output=True, timeout=120 * FACTOR,
                           env=dict(os.environ, HDF5_PLUGIN_PATH=""))
        rc, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        rc, err = None, b"no end in time"
    shown = seen(err.decode(errors="backslashreplace")[-1500:])
    check(rc == 0, f"{what}: status {rc}\n{shown}")
    lines = terminal_safe(what, err, shown)
    for line in want:
        check(line in lines, f"{what}: no line\n  {line}\n{shown}")
finish()
PY
