#!/usr/bin/python3
"""Names a user or a file gives, as the viewer shows them on the screen and
says them on standard error, in a sequence of use over the remote control
and the mouse.

    names_check.py WORKDIR DEPTH LOCALE

DISPLAY names a running X server of that DEPTH (a window manager may run
on it); VESK names the program, which runs in LOCALE (LC_ALL and LANG).
WORKDIR holds the text_bitmap helper of gui.sh; the files are written
here, in folders of their own:
- the viewer starts on Müller/frame_ü_漢.img (a user's folder, a sample's
  name): the main window's _NET_WM_NAME holds those characters in UTF-8,
  its WM_NAME (STRING, Latin-1) "Müller" and "ü" as Latin-1 bytes and the
  CJK character as its escape "\\u6f22"; the message area shows the name so,
  in its Latin-1 font, never the UTF-8 bytes as Latin-1 letters;
- the Load window's list shows the folder's names so, and a double click on
  zweite_ö.img loads that file (the bytes the folder holds, not the ones
  shown);
- a virtual data set named with a newline whose missing source is e😀f.h5
  is refused: the message area shows "e\\U0001f600f.h5 is missing." whole on
  its line, and the Info window lists the data set on one line;
- one whose missing source is Müller_漢.h5 shows "Müller_\\u6f22.h5 is
  missing.";
- a file named with an escape that clears a terminal's screen and a euro
  sign gets titles with the escape said and the euro sign as itself (UTF-8)
  or its escape (Latin-1);
- the remote print_header of an SMV header that would set the terminal's
  title and clear its screen prints it escaped.
Standard error as a whole holds no control byte but the line ends, and each
of its lines is UTF-8. The Control window is made wide, so that each line
checked stays on one line of the message area. Prints FAIL lines and exits
1 when a check failed.
"""
import os
import re
import subprocess
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from fixtures import smv_header, write_block_frame, write_smv  # noqa: E402
from frame_check import locate_text  # noqa: E402
from message_area import FONT, message_shown  # noqa: E402

LOCALE = sys.argv[3]
WORK = os.fsencode(sc.WORK)
BOLD_FONT = "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1"
FOLDER = "Müller".encode()
FIRST, SECOND = "frame_ü_漢.img".encode(), "zweite_ö.img".encode()
SHOWN_FIRST, SHOWN_SECOND = b"frame_\xfc_\\u6f22.img", b"zweite_\xf6.img"
CLEARING = "t\x1b[2J_€.img".encode()


def write_fixtures():
    os.makedirs(os.path.join(WORK, FOLDER), exist_ok=True)
    write_block_frame(os.path.join(WORK, FOLDER, FIRST))
    write_smv(os.path.join(WORK, FOLDER, SECOND), np.full((150, 200), 700, dtype=np.uint16))
    names = os.path.join(WORK, b"names")
    os.makedirs(names, exist_ok=True)
    frames = (3, 8, 10)
    for file, data_set, source in (("emoji.h5", b"x\nnext", "e😀f.h5".encode()),
                                   ("mueller_source.h5", b"data", "Müller_漢.h5".encode())):
        space = h5py.h5s.create_simple(frames)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_virtual(space, source, b"data", h5py.h5s.create_simple(frames))
        with h5py.File(os.path.join(names, file.encode()), "w") as f:
            h5py.h5d.create(f.id, data_set, h5py.h5t.STD_U16LE, space, dcpl=dcpl)
        # The names as the file stores them, byte for byte.
        if data_set + b"\0" not in open(os.path.join(names, file.encode()), "rb").read():
            raise SystemExit("%s does not hold the data set's name" % file)
    write_smv(os.path.join(names, CLEARING), np.full((60, 80), 300, dtype=np.uint16))
    # An SMV header whose serial number would set a terminal's title and
    # clear its screen.
    header = smv_header(80, 60).decode().rstrip()
    header = header.replace("}", "DETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\n}").ljust(512).encode()
    with open(os.path.join(names, b"sn.img"), "wb") as f:
        f.write(header + np.full((60, 80), 40, dtype="<u2").tobytes())


def main_window():
    """The main window's id, found by its class (its title may not convert
    to the test's locale)."""
    for line in sc.run("xwininfo", "-root", "-tree").decode("latin-1").splitlines():
        if '("Vesk" "Vesk")' in line:
            return line.split()[0]
    return None


def property_bytes(wid, name):
    """(type, bytes) of a text property of the window, or None."""
    out = sc.run("xprop", "-id", wid, "-f", name, "8x", " $0+\n", name).decode("latin-1").strip()
    m = re.fullmatch(r"%s\((\w+)\) (0x[0-9a-f]+(?:, 0x[0-9a-f]+)*)" % re.escape(name), out)
    return (m.group(1), bytes(int(v, 16) for v in m.group(2).split(", "))) if m else None


def titled(wid, utf8, latin1, what):
    """The window's _NET_WM_NAME becomes utf8 (UTF8_STRING) and its WM_NAME
    latin1 (STRING)."""
    def both():
        return (property_bytes(wid, "_NET_WM_NAME") == ("UTF8_STRING", utf8) and
                property_bytes(wid, "WM_NAME") == ("STRING", latin1))
    try:
        wait_for(both, what)
    except Abandoned:
        print("  _NET_WM_NAME %r\n  WM_NAME %r" % (property_bytes(wid, "_NET_WM_NAME"), property_bytes(wid, "WM_NAME")))
        raise


def window_box(wid):
    """(x, y, width, height) of the window on the screen."""
    info = sc.run("xwininfo", "-id", wid).decode("latin-1")
    value = {k: int(re.search(r"%s:\s+(-?\d+)" % k, info).group(1))
             for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return (value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"], value["Height"])


def text_at(wid, text, font):
    """Where the window shows the text (bytes of the font's Latin-1) in the
    font, in the window's own pixels: (x, y, width, height), or None."""
    bitmap = os.path.join(sc.WORK, "names_word.txt")
    with open(bitmap, "w") as out:
        if subprocess.run([os.path.join(sc.WORK, "text_bitmap"), font, text], stdout=out).returncode != 0:
            return None
    w, h = [int(v) for v in open(bitmap).readline().split()]
    # Above the windows that may cover it (the wide Control window).
    subprocess.run(["xdotool", "windowraise", wid])
    shot = sc.screenshot(None, wid)
    if shot is None:
        return None
    path = os.path.join(sc.WORK, "names_window.ppm")
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (shot[0], shot[1]) + shot[2])
    at = locate_text(path, bitmap, 0, 0, shot[0], shot[1])
    return (at[0], at[1], w, h) if at else None


def raw_log(v):
    with open(v.log_path, "rb") as f:
        return f.read()


def each(case):
    """One case of the sequence; one that waited in vain leaves the next to
    run (its failure is counted), unless the viewer has ended."""
    try:
        case()
    except Abandoned:
        if not v.alive():
            raise


def titles_of_the_first_file():
    # The characters in UTF-8, and in Latin-1 with the escape of what
    # Latin-1 lacks.
    titled(main, b"Vesk - " + FOLDER + b"/" + FIRST, b"Vesk - M\xfcller/" + SHOWN_FIRST,
           "the titles of Müller/frame_ü_漢.img")


def first_file_in_the_message_area():
    check(message_shown(b"Loading M\xfcller/" + SHOWN_FIRST, area, control),
          "the message area does not show the name loaded as its Latin-1 font can")


def load_window_list():
    # The Load window lists the folder as its font can; a double click on an
    # item loads the file the folder holds under that name. (The item of the
    # file on screen is selected: drawn in other colours.)
    v.send("raise_window Load\n")
    load = wait_for(lambda: sc.viewable("Vesk Load") and sc.top_windows().get("Vesk Load"), "the Load window")
    # The window given the focus first, where a window manager runs: the
    # click that would give it takes no part in the double click.
    if b"window id" in sc.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
        try:
            subprocess.run(["xdotool", "windowactivate", "--sync", load], timeout=sc.TIMEOUT)
        except subprocess.TimeoutExpired:
            check(False, "the window manager did not activate the Load window")
    # The item where two looks in a row find it (the list laid out).
    seen = [None]

    def settled_item():
        at = text_at(load, SHOWN_SECOND, FONT)
        same = at is not None and at == seen[0]
        seen[0] = at
        return at if same else None

    x, y, w, h = wait_for(settled_item, "the Load window's list to show " + repr(SHOWN_SECOND))
    x0, y0, _, _ = window_box(load)
    utf8, latin1 = b"Vesk - " + FOLDER + b"/" + SECOND, b"Vesk - M\xfcller/" + SHOWN_SECOND
    # A double click that a loaded machine lets the list take for two
    # single ones (the item then selected, shown in other colours) is
    # given again where the item was, at most three times.
    for attempt in range(3):
        if attempt:
            print("note: the double click on %r given again" % SHOWN_SECOND)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x0 + x + w // 2), str(y0 + y + h // 2), "click",
                        "--repeat", "2", "--delay", "0", "1"])
        end = time.monotonic() + sc.TIMEOUT / 3
        while time.monotonic() < end and property_bytes(main, "_NET_WM_NAME") != ("UTF8_STRING", utf8):
            time.sleep(0.1)
        if property_bytes(main, "_NET_WM_NAME") == ("UTF8_STRING", utf8):
            break
    titled(main, utf8, latin1, "the titles of zweite_ö.img, loaded from the list")
    wait_for(lambda: text_at(load, SHOWN_FIRST, FONT), "the Load window's list to show " + repr(SHOWN_FIRST))


def refused(path, words, what):
    """path is refused; the message area shows the words on one line."""
    errors = v.count("read error on: " + path)
    v.send("load_image %s\n" % path)
    wait_for(lambda: v.count("read error on: " + path) > errors, "the failed read of " + path)
    check(message_shown(words, area, control), "the message area does not show " + what)


def data_set_named_with_a_newline():
    # A refused virtual data set named with a newline, whose missing source
    # is e😀f.h5: the reason whole, and the data set on one line of the
    # Info window's listing (bold: an image's dimensions).
    refused("names/emoji.h5", b"/x\\nnext in names/emoji.h5 cannot be read: e\\U0001f600f.h5 is missing.",
            "why names/emoji.h5 was refused, whole")
    info = wait_for(lambda: sc.viewable("Vesk Info") and sc.top_windows().get("Vesk Info"), "the Info window")
    wait_for(lambda: text_at(info, b"/x\\nnext = 3 x 8 x 10, H5T_STD_U16LE", BOLD_FONT),
             "the Info window to list the data set named with a newline on one line")


def source_of_a_users_name():
    refused("names/mueller_source.h5", b"cannot be read: M\xfcller_\\u6f22.h5 is missing.",
            "the missing M\xfcller_\\u6f22.h5")


def titles_of_a_name_with_an_escape():
    # An escape that clears a terminal's screen: said in both titles.
    v.send(b"load_image names/" + CLEARING + b"\n")
    titled(main, b"Vesk - names/t\\x1b[2J_\xe2\x82\xac.img", b"Vesk - names/t\\x1b[2J_\\u20ac.img",
           "the titles of a name with an escape")


def header_printed_remotely():
    v.send("load_image names/sn.img\nprint_header\nprint_header SN\n")
    check(v.sync("print_header"), "the viewer ended")
    said = r"DETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;"
    check(v.log().count(said) == 2, "print_header did not print the serial number escaped, twice:\n" + v.log()[-600:])


write_fixtures()
v = Viewer(os.path.join(FOLDER, FIRST), env={"LC_ALL": LOCALE, "LANG": LOCALE}, socket_first=True)
try:
    main = wait_for(main_window, "the main window")
    # The Control window made wide: each line checked stays whole on one
    # line of the message area (attached 3, 331, 4 and 22 pixels from the
    # window's sides).
    control = wait_for(lambda: sc.top_windows().get("Vesk Control"), "the Control window")
    subprocess.run(["xdotool", "windowsize", control, "1000", "600"])
    wait_for(lambda: window_box(control)[2:] == (1000, 600), "the Control window's new size")
    area = (3, 331, 1000 - 4, 600 - 22)
    for case in (titles_of_the_first_file, first_file_in_the_message_area, load_window_list,
                 data_set_named_with_a_newline, source_of_a_users_name, titles_of_a_name_with_an_escape,
                 header_printed_remotely):
        each(case)
except Abandoned:
    pass
log = raw_log(v)
v.stop()
raw = sorted({b for b in log if (b < 0x20 and b != 0x0A) or b == 0x7F})
check(not raw, "standard error holds the control bytes %s" % [hex(b) for b in raw])
for k, line in enumerate(log.split(b"\n")):
    try:
        line.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        check(False, "line %d of standard error is not UTF-8 (%s): %r" % (k + 1, e, line[:200]))
sc.finish()
