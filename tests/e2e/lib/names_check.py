#!/usr/bin/python3
"""Names a user or a file gives, as the viewer shows them on the screen and
says them on standard error, in a sequence of use over the remote control
and the mouse.

    names_check.py WORKDIR DEPTH LOCALE [fields]

DISPLAY names a running X server of that DEPTH (a window manager may run
on it); VESK names the program, which runs in LOCALE (LC_ALL and LANG).
With "fields" only the cases of the name fields run (their start first).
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
  title and clear its screen prints it escaped;
- the Load window's Directory and File fields show Müller and
  frame_ü_漢.img as the list does ("M\xfcller", "frame_\xfc_\\u6f22.img"),
  never as UTF-8 bytes drawn as Latin-1 letters, and the Save window's file
  field the name it proposes from the image's so;
- "données" typed into the Directory field (Latin-1 keys, one byte a
  letter) lists the folder the locale's encoding names: données in UTF-8 in
  a UTF-8 locale, the folder named by the Latin-1 bytes in the C locale;
- "bild_ö.tif" typed as the Save window's file name writes bild_ö.tif in
  UTF-8 (in the C locale, under the typed byte);
- after the remote load_image 漢字/x.h5 (characters the font shows by their
  escapes) the Directory field, left as it was set, and a file name typed
  into the File field load 漢字/y.img;
- the remote load_image of Müller/kaputt_ß.img, no image, of a missing
  name with an escape that clears a terminal's screen, and a save_image
  over an existing file say the names as every other line does: their
  characters on standard error (the escape said), Latin-1 letters in the
  message area, never byte escapes.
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
FIELDS_ONLY = sys.argv[4:] == ["fields"]
UTF8 = LOCALE.lower().replace("-", "").endswith("utf8")
WORK = os.fsencode(sc.WORK)
BOLD_FONT = "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1"
FOLDER = "Müller".encode()
FIRST, SECOND = "frame_ü_漢.img".encode(), "zweite_ö.img".encode()
SHOWN_FIRST, SHOWN_SECOND = b"frame_\xfc_\\u6f22.img", b"zweite_\xf6.img"
CLEARING = "t\x1b[2J_€.img".encode()
# Folders named "données": in UTF-8, and in the Latin-1 bytes that the keys
# type; a file in each tells them apart in the list.
TYPED_FOLDER = "données"
FOLDERS = {True: ("données".encode(), "utf8_é.img".encode(), b"utf8_\xe9.img"),
           False: (b"donn\xe9es", b"latin1.img", b"latin1.img")}
KANJI = "漢字".encode()
BROKEN = "kaputt_ß.img".encode()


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
    for folder, file, _ in FOLDERS.values():
        os.makedirs(os.path.join(WORK, folder), exist_ok=True)
        write_smv(os.path.join(WORK, folder, file), np.full((30, 40), 100, dtype=np.uint16))
    os.makedirs(os.path.join(WORK, KANJI), exist_ok=True)
    with h5py.File(os.path.join(WORK, KANJI, b"x.h5"), "w") as f:
        f["/entry/data/data"] = np.full((30, 40), 5, dtype=np.int32)
    write_smv(os.path.join(WORK, KANJI, b"y.img"), np.full((20, 30), 9, dtype=np.uint16))
    with open(os.path.join(WORK, FOLDER, BROKEN), "wb") as f:
        f.write(b"no image at all\n")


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


def text_at(wid, text, font, box=None):
    """Where the window shows the text (bytes of the font's Latin-1) in the
    font, in the window's own pixels: (x, y, width, height), or None. box:
    (x0, y0, x1, y1), the part of the window looked at."""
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
    at = locate_text(path, bitmap, *(box or (0, 0, shot[0], shot[1])))
    return (at[0], at[1], w, h) if at else None


# The name fields' boxes in their windows (fixed by the windows' tables):
# the Load window's Directory and File fields, the Save window's file field.
DIR_FIELD, FILE_FIELD, SAVE_FILE_FIELD = (10, 20, 462, 52), (10, 120, 144, 152), (88, 80, 360, 110)


def shown_windows():
    return set(sc.run("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "").split())


def load_window():
    """The Load window raised, given the focus where a window manager runs
    (the click that would give it then takes no part in what follows)."""
    v.send("raise_window Load\n")
    load = wait_for(lambda: sc.viewable("Vesk Load") and sc.top_windows().get("Vesk Load"), "the Load window")
    activate(load, "Load")
    return load


def activate(wid, what):
    if b"window id" in sc.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
        try:
            subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=sc.TIMEOUT)
        except subprocess.TimeoutExpired:
            check(False, "the window manager did not activate the %s window" % what)


def field_shows(wid, box, text, what):
    """The field in box shows the text (its drawing settled: two looks in
    a row find it at one place)."""
    seen = [None]

    def settled():
        at = text_at(wid, text, FONT, box)
        same = at is not None and at == seen[0]
        seen[0] = at
        return same

    try:
        wait_for(settled, what)
        return True
    except Abandoned:
        return False


def type_into(wid, box, text):
    """Clicks into the field in box, empties it and types the text (a str:
    its letters by their keys) as a user does, then Return."""
    x0, y0, _, _ = window_box(wid)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0 + (box[0] + box[2]) // 2),
                    str(y0 + (box[1] + box[3]) // 2), "click", "1"])
    subprocess.run(["xdotool", "key", "End", "key", "--repeat", "200", "--delay", "0", "BackSpace"])
    # xdotool reads its text in its locale's encoding: UTF-8 here.
    subprocess.run(["xdotool", "type", "--delay", "20", "--", text], env=dict(os.environ, LC_ALL="C.UTF-8"))
    subprocess.run(["xdotool", "key", "Return"])


def keys_for_typed_letters():
    """é and ö bound to free keys of the test's server before the viewer
    starts: xdotool then types them by keys of the keyboard's map (by its
    own binding of a key for each letter, which it takes back at once, the
    viewer may read the map too late and type nothing)."""
    table = sc.run("xmodmap", "-pke").decode("latin-1")
    free = [m.group(1) for m in re.finditer(r"^keycode\s+(\d+) =\s*$", table, re.M)]
    for code, keysyms in zip(free, ("eacute Eacute", "odiaeresis Odiaeresis")):
        subprocess.run(["xmodmap", "-e", "keycode %s = %s" % (code, keysyms)])
    table = sc.run("xmodmap", "-pke").decode("latin-1")
    check(" eacute " in table and " odiaeresis " in table, "no keys for é and ö:\n" + table[-300:])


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


def fields_show_names_as_the_list():
    # The start's file, named by the fields as the list shows names (the
    # File field shows the end of its text, where the insertion point is).
    load = load_window()
    check(field_shows(load, DIR_FIELD, b"M\xfcller", "the Directory field to show M\xfcller"),
          "the Directory field does not show Müller as the list does")
    check(field_shows(load, FILE_FIELD, b"_\xfc_\\u6f22.im", "the File field to show ...\xfc_\\u6f22.img"),
          "the File field does not show frame_ü_漢.img as the list does")


def typed_folder_listed():
    # "données" typed into the Directory field lists the folder the
    # locale's encoding names; the other's file is not listed.
    load = load_window()
    _, file, shown = FOLDERS[UTF8]
    other = FOLDERS[not UTF8][2]
    type_into(load, DIR_FIELD, TYPED_FOLDER)
    if check(field_shows(load, None, shown, "the list to show " + repr(shown)),
             "typing %s did not list the folder the %s locale names:\n%s" % (TYPED_FOLDER, LOCALE, v.log()[-400:])):
        check(text_at(load, other, FONT) is None, "the list shows %r of the other folder" % other)
    check("No such directory" not in v.log(), "the typed folder was not found:\n" + v.log()[-400:])


def typed_save_name_written():
    # The Save window, by the Control window's File menu: its file field
    # shows the name proposed from the image's as the list would; TIFF
    # chosen, "bild_ö.tif" typed and Apply pressed write the file under the
    # name the locale's encoding gives the typed letters.
    control = sc.top_windows().get("Vesk Control")
    activate(control, "Control")
    x0, y0, _, _ = window_box(control)
    before = shown_windows()
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0 + 20), str(y0 + 15), "click", "1"])
    wait_for(lambda: shown_windows() - before, "the Control window's File menu")
    subprocess.run(["xdotool", "key", "Down"])
    subprocess.run(["xdotool", "key", "Return"])
    save = wait_for(lambda: sc.viewable("Vesk Save") and sc.top_windows().get("Vesk Save"), "the Save window")
    activate(save, "Save")
    sx, sy, _, _ = window_box(save)
    subprocess.run(["xdotool", "mousemove", "--sync", str(sx + 246), str(sy + 232), "click", "1"])  # TIFF
    check(field_shows(save, SAVE_FILE_FIELD, b"frame_\xfc_\\u6f22.ti", "the Save file field's proposed name"),
          "the Save window's file field does not show frame_ü_漢.tif as the list would")
    written, other = ("bild_ö.tif".encode(), b"bild_\xf6.tif") if UTF8 else (b"bild_\xf6.tif", "bild_ö.tif".encode())
    for name in (written, other):
        if os.path.exists(os.path.join(WORK, name)):
            os.unlink(os.path.join(WORK, name))
    type_into(save, SAVE_FILE_FIELD, "bild_ö.tif")
    subprocess.run(["xdotool", "mousemove", "--sync", str(sx + 91), str(sy + 301), "click", "1"])  # Apply
    try:
        wait_for(lambda: os.path.exists(os.path.join(WORK, written)), "the file %r" % written)
    except Abandoned:
        check(False, "Apply did not write %r (the folder holds %s):\n%s" %
              (written, sorted(os.listdir(WORK)), v.log()[-400:]))
        raise
    check(not os.path.exists(os.path.join(WORK, other)), "the save wrote %r as well" % other)
    subprocess.run(["xdotool", "mousemove", "--sync", str(sx + 277), str(sy + 301), "click", "1"])  # Close


def kanji_folder_kept_as_set():
    # Set by the program to a folder whose characters the font shows by
    # their escapes, the Directory field, left as it was, still names it.
    load = load_window()
    v.send(b"load_image " + KANJI + b"/x.h5\n")
    titled(main, b"Vesk - " + KANJI + b"/x.h5", b"Vesk - \\u6f22\\u5b57/x.h5", "the titles of 漢字/x.h5")
    check(field_shows(load, DIR_FIELD, b"\\u6f22\\u5b57", "the Directory field to show \\u6f22\\u5b57"),
          "the Directory field does not show 漢字 by its escapes")
    type_into(load, FILE_FIELD, "y.img")
    titled(main, b"Vesk - " + KANJI + b"/y.img", b"Vesk - \\u6f22\\u5b57/y.img",
           "the titles of 漢字/y.img, named by the fields")


def remote_names_said_as_names():
    # load_image of a file that is no image, save_image over an existing
    # file: the names as every other line says them.
    path = FOLDER + b"/" + BROKEN
    said = b"Unknown file type: " + path
    v.send(b"load_image " + path + b"\n")
    try:
        wait_for(lambda: said in raw_log(v), "the refusal of " + path.decode())
    except Abandoned:
        check(False, "no line %r:\n%r" % (said, raw_log(v)[-400:]))
    check(message_shown(b"Unknown file type: M\xfcller/kaputt_\xdf.img", area, control),
          "the message area does not show the refused name as its Latin-1 font can")
    existing = FOLDER + b"/" + SECOND
    v.send(b"save_image " + existing + b"\n")
    said = b'Error: "' + existing + b'" file already exists.'
    try:
        wait_for(lambda: said in raw_log(v), "the refused save_image")
    except Abandoned:
        check(False, "no line %r:\n%r" % (said, raw_log(v)[-400:]))
    # A missing name that would clear a terminal's screen: its escape said.
    v.send(b"load_image names/gone_\x1b[2J_\xc3\x9f.img\n")
    said = b'Warning: "names/gone_\\x1b[2J_\xc3\x9f.img" is not an image file.'
    try:
        wait_for(lambda: said in raw_log(v), "the missing file's warning")
    except Abandoned:
        check(False, "no line %r:\n%r" % (said, raw_log(v)[-400:]))
    check(b"\\xC3" not in raw_log(v), "standard error says a name in byte escapes")


def header_printed_remotely():
    v.send("load_image names/sn.img\nprint_header\nprint_header SN\n")
    check(v.sync("print_header"), "the viewer ended")
    said = r"DETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;"
    check(v.log().count(said) == 2, "print_header did not print the serial number escaped, twice:\n" + v.log()[-600:])


write_fixtures()
keys_for_typed_letters()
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
    # The fields' cases first where they look at the start's file (the Save
    # window proposes its name), the typed folder after the Load window's
    # list was used in Müller.
    fields = (fields_show_names_as_the_list, typed_save_name_written, typed_folder_listed, kanji_folder_kept_as_set)
    cases = fields if FIELDS_ONLY else (
        titles_of_the_first_file, first_file_in_the_message_area) + fields[:2] + (
        load_window_list, data_set_named_with_a_newline, source_of_a_users_name, titles_of_a_name_with_an_escape,
        header_printed_remotely, remote_names_said_as_names) + fields[2:]
    for case in cases:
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
