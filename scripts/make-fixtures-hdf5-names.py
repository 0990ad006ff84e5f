#!/usr/bin/python3
"""Writes HDF5 files whose read must be refused naming something the file
holds by a name that a terminal would take as a command, or whose bytes are
no UTF-8 or long, into the folder given as the only argument. Each file's
/data is three frames of 8 x 10 uint16; none can be read, each for the
reason its name is in:

  names_src.h5      /data, the frames, read by none (the source whose data
                    set is missing below)
  title_file.h5     a virtual data set whose source file is TITLE_FILE
                    (an escape that sets the terminal's title, 200 z's and
                    ".h5"), which is missing
  clearing_set.h5   a virtual data set over CLEARING_SET in names_src.h5
                    (an escape that clears the screen, one that moves the
                    cursor home, and a newline), which names_src.h5 does not
                    hold
  euro_file.h5      a virtual data set whose source file, missing, is 80
                    euro signs and ".h5" (243 bytes)
  umlaut_set.h5     a virtual data set over "/" and 300 u-umlauts in
                    names_src.h5, which it does not hold
  bytes_file.h5     a virtual data set whose source file, missing, is named
                    by BYTES_FILE, bytes of no UTF-8 character
  turned_file.h5    a virtual data set whose source file, missing, is named
                    with a right-to-left override (TURNED_FILE)
  red_link.h5       /entry/data/data_000001, an external link to RED_FILE
                    (escapes that colour the terminal), which is missing
  title_blocks.h5   a virtual data set whose sources the pattern TITLE_BLOCKS
                    names ("%b"), of which no block is there
  filter_name.h5    /data in chunks through filter FILTER_ID, which no plugin
                    provides, stored under the name FILTER_NAME (an escape,
                    a bell and a newline)

And files whose data sets are read, by names that the object listing
puts where a search for a name could miss it, each written by h5py in
three format versions (LIBVER: first_earliest.h5, ..., alike_latest.h5):

  first_*.h5        FIRST_SET ("/" and a u-umlaut, 6 x 5 int32), which
                    sorts before the root line and so is the listing's
                    first line, and /entry/data/data (4 x 3 int32), which
                    the reader takes when it finds no other
  alike_*.h5        NEWLINE_SET (2 x 5 int32) and BACKSLASH_SET (3 x 4
                    int32), said alike ("/a\\nb") on two lines of the
                    listing, the one named with a newline listed first

The tests write out by hand how each name must be said; this script only
writes the files (the long names are counted here as the tests count them).
"""
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np

NESTED = sibling_script.load("make-fixtures-hdf5-nested.py")
FRAMES = np.arange(3 * 8 * 10, dtype="<u2").reshape(3, 8, 10)
TITLE_FILE = b"\x1b]0;TITLE\x07" + b"z" * 200 + b".h5"
CLEARING_SET = b"/x\x1b[2J\x1b[Hcleared\nnext"
EURO_FILE = "\u20ac".encode() * 80 + b".h5"
UMLAUT_SET = b"/" + "\u00fc".encode() * 300
BYTES_FILE = b"bad\xff\xc3(\xe2\x82.h5"
TURNED_FILE = "evil\u202e5h.gpj".encode()
RED_FILE = b"\x1b[31mred\x1b[0m_data_000001.h5"
TITLE_BLOCKS = b"\x1b]2;blk\x07_%b.h5"
FILTER_ID = 33336
FILTER_NAME = b"\x1b[1mF\x07filter\nnext"
FIRST_SET = "/\u00fc".encode()
NEWLINE_SET, BACKSLASH_SET = b"/a\nb", b"/a\\nb"
LIBVER = ("earliest", "v108", "latest")


def virtual(path, source_file, source_set):
    """/data of path: all FRAMES of source_set in source_file (bytes, as the
    file stores them)."""
    space = h5py.h5s.create_simple(FRAMES.shape)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(space, source_file, source_set, h5py.h5s.create_simple(FRAMES.shape))
    with h5py.File(path, "w") as f:
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U16LE, space, dcpl=dcpl)


def pattern(path, blocks):
    """/data of path: one frame from each block file the pattern names."""
    dims = FRAMES.shape
    space = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + dims[1:])
    space.select_hyperslab((0, 0, 0), (h5py.h5s.UNLIMITED, 1, 1), (1, 1, 1), (1,) + dims[1:])
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(space, blocks, b"data", h5py.h5s.create_simple((1,) + dims[1:]))
    with h5py.File(path, "w") as f:
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U16LE,
                        h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + dims[1:]), dcpl=dcpl)


def write(out):
    with h5py.File(f"{out}/names_src.h5", "w") as f:
        f["data"] = FRAMES
    for name, source_file, source_set in (("title_file", TITLE_FILE, b"data"),
                                          ("clearing_set", b"names_src.h5", CLEARING_SET),
                                          ("euro_file", EURO_FILE, b"data"),
                                          ("umlaut_set", b"names_src.h5", UMLAUT_SET),
                                          ("bytes_file", BYTES_FILE, b"data"),
                                          ("turned_file", TURNED_FILE, b"data")):
        virtual(f"{out}/{name}.h5", source_file, source_set)
    pattern(f"{out}/title_blocks.h5", TITLE_BLOCKS)
    with h5py.File(f"{out}/red_link.h5", "w") as f:
        f["/entry/data/data_000001"] = h5py.ExternalLink(RED_FILE.decode(), "/entry/data/data")
    lib, cls, keep = NESTED.named_filter(FILTER_ID, FILTER_NAME)
    try:
        with h5py.File(f"{out}/filter_name.h5", "w") as f:
            NESTED.direct(f, FRAMES, FILTER_ID, (), lambda a: a.tobytes(), flags=h5py.h5z.FLAG_MANDATORY)
    finally:
        lib.H5Zunregister(FILTER_ID)
    for libver in LIBVER:
        with h5py.File(f"{out}/first_{libver}.h5", "w", libver=libver) as f:
            f.create_dataset(FIRST_SET, data=np.arange(30, dtype="<i4").reshape(6, 5) * 7 + 3)
            f["/entry/data/data"] = np.full((4, 3), 9, dtype="<i4")
        with h5py.File(f"{out}/alike_{libver}.h5", "w", libver=libver) as f:
            f.create_dataset(NEWLINE_SET, data=np.arange(10, dtype="<i4").reshape(2, 5) + 100)
            f.create_dataset(BACKSLASH_SET, data=np.arange(12, dtype="<i4").reshape(3, 4) + 200)
    # Each name as the file stores it, byte for byte: a file written
    # otherwise would test nothing.
    for name, want in (("title_file", TITLE_FILE), ("clearing_set", CLEARING_SET), ("euro_file", EURO_FILE),
                       ("umlaut_set", UMLAUT_SET), ("bytes_file", BYTES_FILE), ("turned_file", TURNED_FILE),
                       ("red_link", RED_FILE), ("title_blocks", TITLE_BLOCKS), ("filter_name", FILTER_NAME)):
        if want + b"\0" not in open(f"{out}/{name}.h5", "rb").read():
            raise SystemExit(f"{name}.h5 does not hold the name {want!r}")
    for libver in LIBVER:
        for name, want in (("first", FIRST_SET), ("alike", NEWLINE_SET), ("alike", BACKSLASH_SET)):
            with h5py.File(f"{out}/{name}_{libver}.h5", "r") as f:
                if want not in f:
                    raise SystemExit(f"{name}_{libver}.h5 does not hold {want!r}")

if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
