#!/usr/bin/env bash
# A refusal that names something the file holds says the name on one line
# that a terminal shows as it is: the files of
# scripts/make-fixtures-hdf5-names.py through vesk -sa -smv32bits, with HDF5's
# plugins off. A virtual data set's source file named with an escape that
# sets the terminal's title, a source's data set named with escapes that
# clear the screen and a newline, an external link's file and a pattern's
# blocks named with escapes, a filter's stored name with an escape, a bell
# and a newline, a name of bytes of no UTF-8 character and one with a
# right-to-left override must each be refused (status 255, no output) by one
# line that holds the name escaped, as written out below; long names of
# euro signs and u-umlauts must be shortened between characters. Standard
# error as a whole must hold no control byte but the line ends, and each of
# its lines must be UTF-8.
# Names the listing puts where a search could miss them, in files of each
# format version: -hdf5dataset /ü (the listing's first line, before the
# root's) must read /ü's values as h5py reads them, never /entry/data/data in
# its place; a named data set the file does not hold must be refused (status
# 255, no output) by its own line; of two data sets said alike ("/a\nb",
# one named with a newline, one with a backslash), the one whose line comes
# first must be read when no name is given.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-names.py"
hdf5_batch_python <<'PY'
import os
import subprocess

import h5py

from batch_check import check, finish, terminal_safe
from hdf5_batch import FACTOR, VESK, WORK, clean, run_sa, same_values

fx = os.path.join(WORK, "fx")
out = os.path.join(WORK, "out")
os.makedirs(out)

FRAME = "Vesk: frame 1 of /data in "
# The refusal line of each file, as a user must read it, written out by
# hand: 48 bytes of a long name's beginning and what is left of 160 of its
# end, each part of whole characters and whole escapes.
REFUSALS = {
    # "\x1b]0;TITLE\x07" (16 bytes said) and 32 z's; ".h5" and 106 z's.
    "title_file": FRAME + r"title_file.h5 cannot be read: \x1b]0;TITLE\x07" + "z" * 32 + "..." + "z" * 106 +
                  ".h5 is missing.",
    "clearing_set": FRAME + r"clearing_set.h5 cannot be read: names_src.h5 holds no data set "
                            r"/x\x1b[2J\x1b[Hcleared\nnext.",
    # 16 euros (48 bytes); ".h5" and 35 euros (108 of 109 bytes).
    "euro_file": FRAME + "euro_file.h5 cannot be read: " + "\u20ac" * 16 + "..." + "\u20ac" * 35 + ".h5 is missing.",
    # "/" and 23 u-umlauts (47 bytes); 55 (110 bytes).
    "umlaut_set": FRAME + "umlaut_set.h5 cannot be read: names_src.h5 holds no data set /" + "\u00fc" * 23 + "..." +
                  "\u00fc" * 55 + ".",
    "bytes_file": FRAME + r"bytes_file.h5 cannot be read: bad\xff\xc3(\xe2\x82.h5 is missing.",
    "turned_file": FRAME + r"turned_file.h5 cannot be read: evil\u202e5h.gpj is missing.",
    "red_link": r"Vesk: the frames of red_link.h5 (/entry/data/data_000001) cannot be read: "
                r"\x1b[31mred\x1b[0m_data_000001.h5 is missing.",
    "title_blocks": FRAME + r"title_blocks.h5 cannot be read: \x1b]2;blk\x07_0.h5 is missing.",
    "filter_name": r"Vesk: /data of filter_name.h5 cannot be read: filter 33336 (\x1b[1mF\x07filter\nnext) "
                   r"is not available.",
}


def refused(name):
    """vesk -sa of the file, as a user runs it: status (None: no end in
    time), standard error's bytes, whether an output was written."""
    target = os.path.join(out, name + ".img")
    env = dict(os.environ, HDF5_PLUGIN_PATH="")
    try:
        p = subprocess.run([VESK, "-sa", "-smv32bits", name + ".h5", target], cwd=fx, env=env,
                           capture_output=True, timeout=120 * FACTOR)
        return p.returncode, p.stderr, os.path.exists(target)
    except subprocess.TimeoutExpired:
        return None, b"no end in time", os.path.exists(target)


for name, line in REFUSALS.items():
    rc, err, written = refused(name)
    shown = err.decode(errors="backslashreplace")[-900:]
    check(rc == 255 and not written and clean(shown), f"{name}: status {rc}, output {written}\n{shown}")
    # Nothing that a terminal takes as a command: no control byte but the
    # line ends, and no C1 control or direction override in the characters.
    lines = terminal_safe(name, err, shown)
    # The refusal whole on one line of its own.
    check(line in lines, f"{name}: no line\n  {line}\n{shown}")

for libver in ("earliest", "v108", "latest"):
    first, alike = f"first_{libver}.h5", f"alike_{libver}.h5"
    with h5py.File(os.path.join(fx, first), "r") as f:
        umlaut = f["/\u00fc".encode()][()]
    with h5py.File(os.path.join(fx, alike), "r") as f:
        newline = f[b"/a\nb"][()]
    target = os.path.join(out, f"umlaut_{libver}.img")
    rc, err, _ = run_sa(["-smv32bits", "-hdf5dataset", "/\u00fc", first, target], cwd=fx, plugins="")
    if same_values(f"-hdf5dataset /\u00fc {first}", rc, err, target, umlaut):
        check("Found Dataset /\u00fc\n" in err, f"{first}: /\u00fc was not the one found\n{err[-600:]}")
    # A name the file does not hold: refused, nothing read in its place.
    target = os.path.join(out, f"absent_{libver}.img")
    rc, err, _ = run_sa(["-smv32bits", "-hdf5dataset", "/entry/data/absent", first, target], cwd=fx, plugins="")
    line = (f"Vesk: can not read the HDF5 dataset /entry/data/absent named by -hdf5dataset in {first}: "
            "it is not in the file.")
    check(rc == 255 and not os.path.exists(target) and line in err.splitlines() and "Found Dataset" not in err,
          f"{first}: the absent data set was not refused by its line: status {rc}\n{err[-600:]}")
    target = os.path.join(out, f"alike_{libver}.img")
    rc, err, _ = run_sa(["-smv32bits", alike, target], cwd=fx, plugins="")
    same_values(f"{alike}, the data set named with a newline", rc, err, target, newline)
finish()
PY
