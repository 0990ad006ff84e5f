#!/usr/bin/python3
"""Why an HDF5 read is refused, as the viewer's message area says it, and a
valid file the viewer once refused, sent over the remote control as
beamline software sends them.

    hdf5_reasons_check.py WORKDIR DEPTH

WORKDIR/hostile and WORKDIR/places hold the files of
make-fixtures-hdf5-hostile.py and make-fixtures-hdf5-places.py, and
WORKDIR/alone a master whose data files were never written; DISPLAY names a
running X server of that DEPTH; VESK names the program, which runs with no
HDF5 plugin but the stalling one of the hostile fixtures. An SMV frame is
shown first. Then, each refused, the message area (scrolled to its end, as a
user scrolls it) must name its reason, which before said only "read error":
- the master whose data file is missing names the data file;
- frame 2 of a file whose chunk needs an optional filter that is not there
  names the filter (frame 1, whose chunk skipped it, is shown);
- a chunk failing its checksum says so;
- a source's data set named with escapes that clear the screen and a
  newline (WORKDIR/names, make-fixtures-hdf5-names.py) is named on one
  line, escaped, with no escape byte on standard error;
- a frame past where a pattern-named virtual data set stops names the block
  file that stops it;
- a frame whose split halves' source is one frame short names the source;
- a read whose reading process is killed from outside says so.
Files of bitshuffle with Zstandard inside, and of plain bitshuffle chunks
under the same compression (as this system's plugin writes them), read
plainly and through an external-link master, are shown. Then, in a viewer of
its own with the fixtures' plugins and a short time limit, each refusal of
the table of lib/hdf5_refusal_cases.py (a plugin that faults, a data file
not written, a filter's name, an external raw file missing, ...): standard
error holds the words the row says and none it forbids, and the message area
shows the row's word. Prints FAIL lines and exits 1 when a check failed; 77
when the fixtures' plugins were not built (no compiler) and nothing failed.
"""
import os
import re
import sys
import time


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from fixtures import write_block_frame  # noqa: E402
from message_area import message_shown  # noqa: E402
from reading_workers import busy_worker  # noqa: E402
from hdf5_refusal_cases import PLUGIN_ROWS, ROWS, said_wrongly, short_limit_ms  # noqa: E402

hostile = os.path.join(sc.WORK, "hostile")
run = os.path.join(sc.WORK, "places", "run")
alone = os.path.join(sc.WORK, "alone")
frame = os.path.join(sc.WORK, "frame.img")
write_block_frame(frame)
stall_plugins = os.path.join(hostile, "plugins", "stall_sleep")
skipped = not os.path.isdir(stall_plugins)


def shown(v, path, title_tail):
    """load_image of path shows it, its title ending as given."""
    errors = v.count("read error on: " + path)
    v.send("load_image %s\n" % path)
    wait_for(lambda: re.fullmatch(re.escape("Vesk - " + path + title_tail), sc.main_title() or ""),
             "the title of " + path)
    check(v.sync("load_image of " + path) and v.count("read error on: " + path) == errors, path + ": the read failed")


def each(case, *args):
    """One case; one that waited in vain leaves the next to run (its
    failure is counted)."""
    try:
        case(*args)
    except Abandoned:
        if v.process.poll() is not None:
            raise


def refused(v, path, commands, word, what):
    """The commands (a load, or a frame of the file on screen) fail for path,
    and the message area names the reason by the word."""
    errors = v.count("read error on: " + path)
    v.send(commands)
    if not check(v.sync(what), what + ": the viewer ended"):
        raise Abandoned()
    wait_for(lambda: v.count("read error on: " + path) > errors, what + ": the failed read")
    check(word in v.log(), "%s: standard error does not say '%s'" % (what, word))
    check(message_shown(word), "%s: the message area does not show '%s'" % (what, word))


v = Viewer(frame, env={"HDF5_PLUGIN_PATH": stall_plugins if not skipped else ""}, socket_first=True)
try:
    v.wait_title("Vesk - frame.img")
    # Valid: bitshuffle with Zstandard inside, and its plain chunks under
    # the same compression, of a data file and behind its master.
    each(shown, v, os.path.join(hostile, "bszstd_ok.h5"), " (1/3)")
    each(shown, v, os.path.join(hostile, "bsplain_data_000001.h5"), " (1/3)")
    each(shown, v, os.path.join(hostile, "bsplain_master.h5"), " (1/3)")
    # A master written before its data files.
    master = os.path.join(alone, "master_ext.h5")
    each(refused, v, master, "load_image %s\n" % master, "data_000001.h5", "the master without its data files")
    # A damaged chunk (frame 1's).
    path = os.path.join(hostile, "fletcher_bad_sum.h5")
    each(refused, v, path, "load_image %s\n" % path, "Fletcher-32", "the chunk failing its checksum")
    # A data set named to clear the screen and break the line: the escapes
    # and the newline shown as such, the line whole (named from the viewer's
    # folder, so that the reason stays in view above the lines after it).
    said_before = len(v.log())
    each(refused, v, os.path.join("names", "clearing_set.h5"), "load_image names/clearing_set.h5\n",
         r"[Hcleared\nnext", "the data set named to clear the screen")
    said = v.log()[said_before:]
    check(r"clearing_set.h5 cannot be read: names_src.h5 holds no data set /x\x1b[2J\x1b[Hcleared\nnext." in said
          and "\x1b" not in said, "the data set named to clear the screen is not said on one line, escaped:\n" +
          said[-600:])

    # A frame refused stays asked for the next load: each is followed by
    # frame 1 of the file on screen.
    def frame_refused(path, title, number, word, what):
        shown(v, path, title)
        refused(v, path, "slab %d\n" % number, word, what)
        v.send("slab 1\n")
        wait_for(lambda: re.fullmatch(re.escape("Vesk - " + path + title), sc.main_title() or ""), "frame 1 again")
        check(v.sync("frame 1 again"), what + ": the viewer ended")

    # Frame 1 skipped the optional filter, frame 2 needs it.
    each(frame_refused, os.path.join(hostile, "optional_needed.h5"), " (1/3)", 2, "33333",
         "the frame that needs the absent filter")
    # A frame past the block file where a pattern's sources stop.
    each(frame_refused, os.path.join(run, "pattern_gone.h5"), " (1/2)", 3, "pat_gone_1.h5",
         "the frame past a pattern's end")
    # A split frame whose source is one frame short.
    each(frame_refused, os.path.join(run, "master_halfshort.h5"), " (1/8)", 6, "halfshort_bottom_2.h5",
         "the split frame of a short source")
    # A reading process killed from outside in the middle of a read.
    if not skipped:
        path = os.path.join(hostile, "stall_sleep.h5")
        errors = v.count("read error on: " + path)
        said_before = len(v.log())
        v.send("load_image %s\n" % path)
        worker = None
        deadline = time.monotonic() + sc.TIMEOUT
        # The job that stalls: its worker stays busy (a structure read
        # before it ends in a moment).
        while worker is None and time.monotonic() < deadline:
            seen = busy_worker(v.process.pid)
            time.sleep(0.2)
            if seen is not None and busy_worker(v.process.pid) == seen:
                worker = seen
        if check(worker is not None, "no reading worker busy with stall_sleep.h5"):
            os.kill(worker, 9)
            wait_for(lambda: v.count("read error on: " + path) > errors, "the failed read of stall_sleep.h5")
            said = v.log()[said_before:]
            check("killed by signal 9 from outside" in said and "damaged" not in said,
                  "the killed read is not said as it happened:\n" + said[-600:])
            check(message_shown("outside"), "the message area does not say the reading process was killed from outside")
except Abandoned:
    pass
v.stop()


# ---- The table of refusals, each in the message area as on standard error.
cases = {line.split()[0]: line.split() for line in open(os.path.join(hostile, "cases.txt")) if line.strip()}
# One folder of every plugin the rows are read with (each of its own filter).
table_plugins = os.path.join(sc.WORK, "table-plugins")
os.makedirs(table_plugins, exist_ok=True)
for name in PLUGIN_ROWS:
    plugin = os.path.join(hostile, "plugins", name, "libstall.so")
    if os.path.exists(plugin):
        os.symlink(plugin, os.path.join(table_plugins, "lib%s.so" % name))


def table_row(row, path, frame):
    """The row's file (frame 1 loaded; another frame asked for once frame 1
    is shown, and frame 1 again after) is refused, saying what the row says.
    The file is named from the viewer's folder, so that the reason stays in
    view above the lines that name the file after it."""
    said_before = len(v.log())
    first = lambda: re.match(re.escape("Vesk - " + path) + r" \(1/", sc.main_title() or "")  # noqa: E731
    if frame == 1:
        refused(v, path, "load_image %s\n" % path, row.shown, row.name)
    else:
        v.send("load_image %s\n" % path)
        wait_for(first, row.name + ": frame 1")
        refused(v, path, "slab %d\n" % frame, row.shown, row.name)
        v.send("slab 1\n")
        wait_for(first, row.name + ": frame 1 again")
    said = v.log()[said_before:]
    wrong = said_wrongly(row, said)
    check(not wrong, "%s in the viewer: %s\n%s" % (row.name, wrong, said[-600:]))


# The short limit holds for every row's frame 1 too, which must be shown:
# scaled as every wait is, so that a loaded machine does not stop a sound read.
v = Viewer(frame, env={"HDF5_PLUGIN_PATH": table_plugins, "VESK_TEST_READ_LIMIT_MS": str(short_limit_ms())},
           socket_first=True)
try:
    v.wait_title("Vesk - frame.img")
    for row in ROWS:
        case = cases.get(row.name)
        if case is None:
            # Written only where the fixtures' plugins were built, or the
            # system's bzip2 plugin named its filter.
            check(row.name.startswith(("crash_", "stall_")) and skipped or row.name == "named_filter",
                  row.name + ": the fixture script wrote no such case")
            continue
        each(table_row, row, os.path.join("hostile", case[4] + ".h5"), int(case[2]) + 1)
except Abandoned:
    pass
v.stop()
sc.finish("the stalling plugin (no C compiler for the fixtures)" if skipped else None)
