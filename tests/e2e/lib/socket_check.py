#!/usr/bin/python3
"""Drives a running viewer through its remote control, as beamline software does.

    socket_check.py WORKDIR DEPTH

WORKDIR holds the frames of make-gui-frames.py (pilatus6m.cbf, small.img);
DISPLAY names a running X server of that DEPTH; VESK names the program. Every
command is sent by a plain TCP client (standard library only) and checked by
what it changes: the main window's title, windows mapped or not, pixels of a
screenshot, files written, standard error and the exit status. The viewer
never answers, so a command that cannot be parsed ("sync_N") serves as a
marker: once standard error reports it as bad input, everything sent before
it has run. Prints FAIL lines and exits 1 when a check failed.
"""
import os
import random
import re
import socket
import struct
import subprocess
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import write_smv  # noqa: E402

WORK = sys.argv[1]
DEPTH = int(sys.argv[2])
VESK = os.environ["VESK"]
TIMEOUT = float(os.environ.get("GUI_TIMEOUT", "30"))
failures = []


def fail(message):
    print("FAIL: " + message, flush=True)
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


class Abandoned(Exception):
    """A wait failed: the rest of the group would only wait in vain too."""


# The viewer started last: once it has ended, nothing it would do can come
# any more, and a wait fails at once instead of at its deadline.
LATEST = []


def finish(skipped=None):
    """A check program's verdict, made where its failures are counted: exits
    1 when a check failed, 77 (skipped) when a case could not run (skipped
    says which) and nothing failed, else 0."""
    print("%d failure(s)" % len(failures))
    if skipped and not failures:
        print("SKIPPED: " + skipped)
    sys.exit(1 if failures else 77 if skipped else 0)


def wait_for(condition, what, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if LATEST and LATEST[-1].process.poll() is not None:
            value = condition()  # what it did just before it ended
            if value:
                return value
            fail("vesk ended (status %s) before %s" % (LATEST[-1].process.returncode, what))
            raise Abandoned()
        if time.monotonic() > end:
            fail("waited in vain for " + what)
            raise Abandoned()
        time.sleep(0.03)


def run(*args):
    try:
        return subprocess.run(args, capture_output=True).stdout
    except OSError:
        return b""


# ---- X side: windows, titles, pictures --------------------------------------


def top_windows():
    """{title: id} of every named window of the tree; the main window also as "Vesk - <file>"."""
    found = {}
    for line in run("xwininfo", "-root", "-tree").decode("latin-1").splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": ', line)
        if m:
            found.setdefault(m.group(2), m.group(1))
            if m.group(2).startswith("Vesk - /"):
                found.setdefault("Vesk - " + m.group(2).rsplit("/", 1)[1], m.group(1))
    return found


def viewable(title):
    wid = top_windows().get(title)
    return bool(wid) and b"IsViewable" in run("xwininfo", "-id", wid)


def main_title():
    for title in top_windows():
        if title == "Vesk" or title.startswith("Vesk - "):
            return title
    return None


def screenshot(title, wid=None):
    """(width, height, rgb bytes) of the window's own pixels (the window
    named by its title, or by its id)."""
    wid = wid or top_windows().get(title)
    if not wid:
        return None
    xwd = subprocess.run(["xwd", "-silent", "-nobdrs", "-id", wid], capture_output=True).stdout
    ppm = subprocess.run(["convert", "xwd:-", "-depth", "8", "ppm:-"], input=xwd, capture_output=True).stdout
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm)
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, ppm[m.end():m.end() + 3 * w * h]


def pixels(shot):
    w, h, data = shot
    return np.frombuffer(data, dtype=np.uint8).reshape(h, w, 3)


def gray_fraction(shot):
    p = pixels(shot).astype(int)
    return float(np.mean((p[:, :, 0] == p[:, :, 1]) & (p[:, :, 1] == p[:, :, 2])))


def colour_count(shot, rgb):
    p = pixels(shot)
    return int(np.sum(np.all(p == np.array(rgb, dtype=np.uint8), axis=2)))


def changed_fraction(a, b):
    if a is None or b is None or a[:2] != b[:2]:
        return 1.0
    return float(np.mean(np.any(pixels(a) != pixels(b), axis=2)))


# ---- Files ---------------------------------------------------------------------------


def tiff_size(path):
    with open(path, "rb") as f:
        data = f.read()
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if not order or struct.unpack(order + "H", data[2:4])[0] != 42:
        return None
    ifd = struct.unpack(order + "I", data[4:8])[0]
    n = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    size = {}
    for i in range(n):
        tag, kind, _, value = struct.unpack(order + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if kind == 3:
            value = struct.unpack(order + "H", struct.pack(order + "I", value)[:2])[0]
        size[tag] = value
    return size.get(256), size.get(257)


def jpeg_size(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return None


# ---- The viewer ----------------------------------------------------------------------


class Viewer:
    """The viewer with its remote control: -socket after the arguments, or
    before them (socket_first) when they name an image to show at the start."""

    def __init__(self, *args, env=None, listening=True, socket_first=False):
        self.log_path = os.path.join(WORK, "vesk.%d.err" % int(time.monotonic() * 1000))
        environment = dict(os.environ, VESK_DISPLAY_PORT="0", NO_VESK_BEAM_CENTER="1")
        environment.update(env or {})
        self.log_file = open(self.log_path, "wb")
        command = [VESK, "-nofp", "-socket", *args] if socket_first else [VESK, "-nofp", *args, "-socket"]
        self.process = subprocess.Popen(command, cwd=WORK, env=environment,
                                        stdout=subprocess.DEVNULL, stderr=self.log_file)
        LATEST[:] = [self]
        self.port = 0
        if listening:
            m = wait_for(lambda: re.search(r"listening on socket port (\d+)", self.log()), "the listening message")
            self.port = int(m.group(1)) if m else 0
        self.client = None
        self.marks = 0

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def count(self, text):
        return self.log().count(text)

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)

    def send(self, text):
        if self.client is None:
            self.client = self.connect()
        self.client.sendall(text.encode("latin-1") if isinstance(text, str) else text)

    def hang_up(self):
        if self.client is not None:
            self.client.close()
            self.client = None

    def sync(self, what="the commands", timeout=TIMEOUT):
        """Waits until every command sent so far has run."""
        self.marks += 1
        mark = 'Bad Input: "sync_%d"\n' % self.marks
        self.send("sync_%d\n" % self.marks)
        return wait_for(lambda: mark in self.log() or not self.alive(), what + " to run", timeout) and self.alive()

    def alive(self):
        return self.process.poll() is None

    def wait_title(self, title):
        """The main window's title, the file named with or without its folder."""
        name = title[len("Vesk - "):]
        return wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?" + re.escape(name), main_title() or ""),
                        "the title '%s' (it is '%s')" % (title, main_title()))

    def settled_shot(self, title):
        """A screenshot once the viewer says it has done what came before
        (sync) and two in a row agree (within the scaled bound)."""
        last = [None]

        def look():
            shot = screenshot(title)
            same = shot is not None and shot == last[0]
            last[0] = shot
            return shot if same else None

        try:
            # Twice: the second answer also follows the drawing the first
            # left to the idle loop.
            for _ in range(2):
                self.sync("the drawing of '%s'" % title)
            return wait_for(look, "the picture of '%s' to stop changing" % title)
        except Abandoned:
            return last[0]

    def stop(self):
        self.hang_up()
        if self.alive():
            self.process.kill()
        self.process.wait()
        self.log_file.close()


# ---- Fixtures ---------------------------------------------------------------------------


def write_ramp(path, w, h, value):
    write_smv(path, (np.arange(w, dtype=np.uint16)[None, :] * 20 + value).repeat(h, axis=0))


def make_fixtures():
    for i in (1, 2, 3):
        write_ramp(os.path.join(WORK, "series_%03d.img" % i), 200, 150, 100 * i)
    with h5py.File(os.path.join(WORK, "stack.h5"), "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        frames = np.arange(10, dtype=np.uint32)[:, None, None] * 100 + np.ones((10, 120, 160), dtype=np.uint32)
        data.create_dataset("data", data=frames, chunks=(1, 120, 160))
    with open(os.path.join(WORK, "notes.txt"), "w") as f:
        f.write("these are no pixels\n")


# ---- The commands, one group of checks each --------------------------------------------


def before_any_image(v):
    # Every command while nothing is shown: messages at most, no crash, no X error.
    v.send("rings on\nrings 3.0 2.0\nrings off\nend_of_pack\ncolors Gray\ncolors Invert\ncolors Invert\n"
           "save_image nothing.tif\nprint_header\nprint_header Wavelength\nslab 3\nslabs 2\ngroup 2\n"
           "contrast_min 5\ncontrast_max 50\npadsmooth 1\nsmall_spots 1\nraise_window Magnify\n"
           "lower_window Magnify\nbox 5 5\nload_spots 0\nend_of_pack\n")
    check(v.sync("the commands before any image"), "every command before any image")
    check(not os.path.exists(os.path.join(WORK, "nothing.tif")), "save_image without an image writes nothing")
    # Each save_image without a picture is given up once its file is staged:
    # more of them than the outputs the viewer stages at once, then a save of
    # an image shown, which must be written.
    names = [os.path.join(WORK, "nothing_%d_%d.tif" % (DEPTH, i)) for i in range(24)]
    v.send("".join("save_image %s\n" % n for n in names))
    check(v.sync("save_image without an image, %d times" % len(names)), "save_image without an image, again")
    check(not any(os.path.exists(n) for n in names), "a save_image without an image wrote its file")
    check("cannot create" not in v.log(), "a save_image without an image found no room to stage its file")
    v.send("load_image small.img\n")
    v.wait_title("Vesk - small.img")
    saved = os.path.join(WORK, "after_given_up_%d.tif" % DEPTH)
    v.send("save_image %s\n" % saved)
    v.sync("save_image after %d given up" % len(names))
    check(os.path.exists(saved) and tiff_size(saved) is not None,
          "save_image after %d given up wrote no picture:\n%s" % (len(names), v.log()[-300:]))
    left = [n for n in os.listdir(WORK) if n.startswith((".nothing", ".after_given_up"))]
    check(not left, "staged files left behind: %s" % left)


def loading(v):
    cbf = "pilatus6m.cbf"
    v.send("LOAD_IMAGE %s\n" % cbf)
    v.wait_title("Vesk - pilatus6m.cbf")
    v.send("load_image small.img\n")
    v.wait_title("Vesk - small.img")
    v.send("load_image %s/no_such.img\nload_images %s\n" % (WORK, cbf))
    v.sync("the refused loads")
    check('Warning: "%s/no_such.img" is not an image file.' % WORK in v.log(), "load_image of a missing file")
    check('Bad Input: "load_images %s' % cbf in v.log(), "a keyword with more letters is bad input")
    v.send("load_image notes.txt\n")
    v.sync("load_image of a text file")
    check("Unknown file type: notes.txt" in v.log(), "load_image of a text file")
    check(main_title().endswith("small.img"), "a refused load keeps the image")


def slabs_and_groups(v):
    stack = "stack.h5"
    v.send("load_image %s\n" % stack)
    v.wait_title("Vesk - stack.h5 (1/10)")
    for command, title in [("slab 3", "(3/10)"), ("slab 0", "(1/10)"), ("slabs 99", "( [1-10]/10)"),
                           ("slabs 0", "(1/10)"), ("set_slab 5\nset_slabs 2\nslab 5", "( [5-6]/10)"),
                           ("set_slabs 1\nslab abc\nslab 7", "(7/10)")]:
        v.send(command + "\n")
        v.wait_title("Vesk - stack.h5 " + title)
    check('Bad Input: "slab abc' in v.log(), "slab abc is refused")
    v.send("load_image series_001.img\n")
    v.wait_title("Vesk - series_001.img")
    v.send("group 2\n")
    v.wait_title("Vesk - series_001.img (2)")
    v.send("group 0\n")
    v.wait_title("Vesk - series_001.img")
    # Values the Load window keeps for its stepping: accepted, nothing loads.
    before = v.count("Loading ")
    v.send("stride 2\nincrement_slabs\nincrement_files\nstride -1\n")
    v.sync("stride and the increments")
    check(v.count("Loading ") == before, "stride and the increments load nothing")


def colours_and_contrast(v):
    v.send("load_image small.img\n")
    v.wait_title("Vesk - small.img")
    v.send("colors Heat\n")
    v.sync("colors Heat")
    heat = v.settled_shot("Vesk - small.img")
    v.send("colors gray\n")
    v.sync("colors gray")
    gray = v.settled_shot("Vesk - small.img")
    check(gray_fraction(gray) > 0.97, "colors gray: %.2f of the window is gray" % gray_fraction(gray))
    check(gray_fraction(heat) < gray_fraction(gray) - 0.2, "colors Heat is not gray")
    v.send("colors Rainbow\n")
    v.sync("colors Rainbow")
    rainbow = v.settled_shot("Vesk - small.img")
    check(changed_fraction(rainbow, heat) > 0.2 and changed_fraction(rainbow, gray) > 0.2, "colors Rainbow")
    v.send("colors Invert\n")
    v.sync("colors Invert")
    inverted = v.settled_shot("Vesk - small.img")
    check(changed_fraction(inverted, rainbow) > 0.2, "colors Invert changes the picture")
    v.send("colors Invert\n")
    v.sync("colors Invert again")
    check(changed_fraction(v.settled_shot("Vesk - small.img"), rainbow) < 0.01, "Invert twice gives the picture back")
    v.send("colors Purple\n")
    v.sync("colors Purple")
    check("error unknown value: Purple\nUsage: colors Gray|Rainbow|Heat|Invert" in v.log(), "an unknown colour")

    # A narrow fixed contrast makes most levels one colour.
    v.send("colors gray\n")
    wide = v.settled_shot("Vesk - small.img")
    before = v.count("Loading ")
    v.send("contrast_min 0\ncontrast_max 1200\n")
    wait_for(lambda: v.count("Loading ") >= before + 2, "contrast_min and contrast_max to load again")
    v.sync("the contrast")
    narrow = v.settled_shot("Vesk - small.img")
    check(changed_fraction(narrow, wide) > 0.1, "a narrow contrast changes the picture")


def settings(v):
    # Switched as the Settings window's toggles would be: accepted in both
    # directions; what they change in the picture is the Settings window's to test.
    for command in ("padsmooth 1", "padsmooth 0", "weak_data 1", "weak_data 7", "small_spots 1", "small_spots 0"):
        v.send(command + "\n")
    v.sync("the settings toggles")
    check("Bad Input: \"padsmooth" not in v.log() and "Bad Input: \"small_spots" not in v.log(),
          "the settings toggles are accepted")
    v.send("small_spots x\n")
    v.sync("small_spots x")
    check('Bad Input: "small_spots x' in v.log(), "small_spots without a number is refused")


def show_frame(v):
    """Loads the PILATUS 6M frame; its window's title."""
    title = "Vesk - pilatus6m.cbf"
    v.send("load_image pilatus6m.cbf\n")
    v.wait_title(title)
    return title


def spots(v):
    title = show_frame(v)
    v.send("colors gray\n")
    v.sync("the frame")
    plain = v.settled_shot(title)
    red, green = (255, 0, 0), (0, 255, 0)
    v.send("define_type 1 color red radius 8\ndefine_type 2 COLOR Green radius 8\nbox 40 40\n")
    v.send("load_spots 4\n600 600 1\n1800.5 1900 2\n1200 700 1\n700 1800 2\n900 900 2\nend_of_pack\n")
    wait_for(lambda: "Read 4 spots." in v.log(), "the pack to be read")
    check("Warning: sending too many spots..." in v.log(), "a fifth spot of four is refused")
    shot = v.settled_shot(title)
    check(colour_count(shot, red) > colour_count(plain, red) + 20, "red spots drawn")
    check(colour_count(shot, green) > colour_count(plain, green) + 20, "green spots drawn")
    # A new pack replaces the old spots on the screen.
    v.send("load_spots 3\n600 600 1\n1200 700 1\nend_of_pack\n")
    wait_for(lambda: "Warning: Expected 3 but Read 2 spots." in v.log(), "the short pack")
    shot = v.settled_shot(title)
    check(colour_count(shot, green) <= colour_count(plain, green) + 5, "the old green spots went")
    check(colour_count(shot, red) > colour_count(plain, red) + 20, "the new red spots are there")
    v.send("define_type 256 color red radius 2\ndefine_type -1 color red radius 2\n")
    v.sync("define_type out of range")
    check(v.count("error: maximum of 256 spot types.") == 2, "spot types beyond 0..255 are refused")
    v.send("load_spots -5\nload_spots 99999999999\n")
    v.sync("impossible counts")
    check(v.alive(), "impossible spot counts")


def rings(v):
    title = "Vesk - pilatus6m.cbf"
    v.send("rings off\n")
    v.sync("rings off")
    plain = v.settled_shot(title)
    v.send("rings 3.0, 2.0 1.5\n")
    v.sync("a ring list")
    with_rings = v.settled_shot(title)
    check(changed_fraction(with_rings, plain) > 0.002, "a ring list draws rings")
    v.send("rings off\n")
    v.sync("rings off")
    check(changed_fraction(v.settled_shot(title), plain) < 0.001, "rings off removes them")
    v.send("rings ON\n")
    v.sync("rings on")
    check(changed_fraction(v.settled_shot(title), with_rings) < 0.001, "rings on shows the list again")
    v.send("rings off\nrings 3.0 abc\n")
    v.sync("a bad ring list")
    check('Bad Input: "rings 3.0 abc' in v.log(), "a ring list that is no number list")


def windows(v):
    for name, title in [("Load", "Vesk Load"), ("line", "Vesk Line"), ("Magnify", "Vesk Magnify"),
                        ("CONTROL", "Vesk Control")]:
        v.send("raise_window %s\n" % name)
        wait_for(lambda: viewable(title), "raise_window %s to show %s" % (name, title))
        v.send("lower_window %s window\n" % name)
        wait_for(lambda: not viewable(title), "lower_window %s to hide %s" % (name, title))
    v.send("raise_window Control\nraise_window Magnify\nraise_window Stats\n")
    v.sync("an unknown window")
    check("Unknown argument: Stats" in v.log(), "an unknown window name")


def saving(v):
    title = show_frame(v)
    v.sync("the frame")
    # The picture is the shown image: the whole frame at its display scale.
    shown = screenshot(title)
    tif, upper, jpg, png = (os.path.join(WORK, n) for n in ("shot.tif", "shot2.TIFF", "shot.jpg", "shot.png"))
    v.send("save_image %s\nsave_image %s\nsave_image %s\nsave_image %s\n" % (tif, upper, jpg, png))
    v.sync("save_image")
    for path, reader in ((tif, tiff_size), (upper, tiff_size), (jpg, jpeg_size), (png, jpeg_size)):
        size = reader(path) if os.path.exists(path) else None
        check(size is not None, "save_image %s: kind of file" % os.path.basename(path))
        if size:
            check(abs(size[0] / size[1] - 2463 / 2527) < 0.01 and shown and size[0] <= shown[0]
                  and size[1] <= shown[1] and size[0] > shown[0] // 2,
                  "save_image %s: %s, a window of %s" % (os.path.basename(path), size, shown and shown[:2]))
    if os.path.exists(tif):
        # Not a black picture: the colours came back from the display.
        with open(tif, "rb") as f:
            check(len(set(f.read()[-30000:])) > 8, "save_image %s holds a picture" % tif)
    # An existing file is never written over.
    with open(tif, "rb") as f:
        kept = f.read()
    v.send("save_image %s\n" % tif)
    v.sync("save_image over a file")
    check('Error: "%s" file already exists.' % tif in v.log(), "save_image refuses an existing file")
    with open(tif, "rb") as f:
        check(f.read() == kept, "the existing file is unchanged")
    # Nowhere to write, and a hidden image window: messages, no X error.
    v.send("save_image %s/no_dir/x.tif\nlower_window Image\nsave_image %s\nraise_window Image\n"
           % (WORK, os.path.join(WORK, "hidden.jpg")))
    v.sync("save_image with the window hidden")
    check(v.alive(), "save_image with the image window hidden")
    check("save_image: cannot create" in v.log(), "save_image into a missing folder")


def header(v):
    show_frame(v)
    v.send("print_header Wavelength\n")
    v.sync("print_header with text")
    check(re.search(r"\n[^\n]*Wavelength[^\n]*\n", v.log()) is not None, "print_header Wavelength")
    lines = v.log().count("\n")
    v.send("print_header\n")
    v.sync("print_header")
    check(v.log().count("\n") > lines + 5, "print_header prints the whole header")


# ---- Hostile input, more clients, a flood ------------------------------------------------


def hostile(v):
    noise = random.Random(25)
    v.send(bytes(noise.randrange(256) for _ in range(65536)))
    v.send(b"\x00\x01\x02 load_image\x00/etc/passwd\n\xff\xfe%s%n%x\n")
    check(v.sync("random bytes"), "the viewer survives random bytes")
    v.send("stride " + "9" * 30000 + "\n")
    check(v.sync("a flood without an end"), "a command longer than the buffer")
    check("longer than 10240 bytes was discarded" in v.log(), "the over-long command is reported")
    v.send("stride " + "1" * 1500 + "\n")
    check(v.sync("a command of 1500 characters"), "a command of 1500 characters")
    # A client that leaves mid-line: its half command is not run, nor given to
    # the next client.
    v.send("ex")
    v.hang_up()
    v.send("it\n")
    check(v.sync("the next client"), "a half command is not completed by the next client")
    check('Bad Input: "it"\n' in v.log(), "the next client starts afresh")
    v.hang_up()
    v.send("exit")
    v.hang_up()
    wait_for(lambda: 'unfinished command dropped: "exit"' in v.log(), "the unfinished exit to be dropped")
    check(v.sync("after the unfinished exit"), "exit without its end is not run")
    # Many quick connections, some with half lines.
    v.hang_up()
    for i in range(200):
        c = v.connect()
        if i % 3 == 0:
            c.sendall(b"load_image /nonexist")
        c.close()
    check(v.sync("after 200 quick connections"), "the viewer survives many quick connections")


def second_client(v):
    v.hang_up()
    first = v.connect()
    first.sendall(b"sync_first\n")
    wait_for(lambda: 'Bad Input: "sync_first' in v.log(), "the first client's command")
    second = v.connect()
    second.sendall(b"sync_second\n")
    first.close()
    wait_for(lambda: 'Bad Input: "sync_second' in v.log(), "the second client's command after the first left")
    second.close()


def flood(v):
    v.hang_up()
    lines = ["define_type 3 color blue radius 2", "load_spots 10000"]
    lines += ["%d.5 %d 3" % (i % 2463, (i * 7) % 2527) for i in range(10000)]
    lines.append("end_of_pack")
    lines += ["stride %d" % (i % 5 + 1) for i in range(10000)]
    v.send("\n".join(lines) + "\n")
    check(v.sync("10,000 spots and 10,000 strides"), "the flood")
    check("Read 10000 spots." in v.log(), "all 10,000 spot lines arrived")
    check("sending too many spots" not in v.log()[-100000:], "no spot line counted twice")


def ending(v):
    v.hang_up()
    v.send("vesk_exec_command\nexit\n")
    try:
        status = v.process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        status = "still running"
    check(status == 0, "exit ends the viewer with status 0 (got %s)" % status)


def run_groups(v, groups, log_tail, on_os_error=None):
    """Runs each group of checks against the viewer v while it lives, then
    stops it; when any check failed, the last log_tail characters of its
    standard error are shown. on_os_error(group, error), where given, takes a
    socket error of a group and the run goes on; without it the error ends the run."""
    try:
        for group in groups:
            if not v.alive():
                fail("the viewer ended before %s" % group.__name__)
                break
            print("-- %s" % group.__name__, flush=True)
            try:
                group(v)
            except Abandoned:
                pass
            except OSError as e:
                if on_os_error is None:
                    raise
                on_os_error(group, e)
    finally:
        v.stop()
        if failures:
            print("standard error of the viewer (end):")
            print("\n".join("  | " + line for line in v.log()[-log_tail:].splitlines()))


def main():
    make_fixtures()
    if DEPTH == 24:
        groups = [loading, slabs_and_groups, colours_and_contrast, settings, spots, rings, windows, saving, header,
                  hostile, second_client, flood, ending]
    else:
        groups = [loading, colours_and_contrast, spots, saving, hostile, ending]
    # A viewer of its own: these commands fix the contrast for good.
    w = Viewer()
    try:
        before_any_image(w)
    except Abandoned:
        pass
    w.stop()
    run_groups(Viewer(), groups, 4000)
    # The bind address: loopback unless another is named.
    for env, expect in (({}, "127.0.0.1"), ({"VESK_SOCKET_ADDRESS": "0.0.0.0"}, "0.0.0.0")):
        w = Viewer(env=env)
        listening = run("ss", "-Htln", "sport = :%d" % w.port).decode()
        if listening:
            check(expect + ":%d" % w.port in listening, "listening on %s: %s" % (expect, listening.strip()))
        w.stop()
    w = Viewer(env={"VESK_SOCKET_ADDRESS": "example.org"}, listening=False)
    wait_for(lambda: "init_display_socket: ERROR initializing server socket" in w.log(), "the bad address message")
    check(w.alive(), "a bad bind address leaves the viewer running without remote control")
    w.stop()
    print("%d failure(s)" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
