#!/usr/bin/python3
"""Sequences of use of the image window as a beamline user makes them.

    interactive_check.py WORKDIR DEPTH [pan | peaks]

WORKDIR holds smv2048.img (make-gui-frames.py) and stack5.h5 (five frames);
DISPLAY names a running X server of that DEPTH; VESK names the program.

- Fit after a pan: at "100%" a button-2 drag moves the drawing area by the
  pointer's travel; "Auto" then puts it in the middle of the visible area
  (from xwininfo: ((visible - area) / 2 - 1) on each axis), and after a pan
  to the far corner "50%" and "25%" keep at least 10 pixels of the frame in
  sight (the frame's place from the drawing area's place and size).
- The readout after a resize: with the pointer inside, the window is resized;
  the readout drawn at the next motion must be the same picture as the one
  drawn whole after the pointer left and came back to the same place.
- Remote "stride 0" is refused with a message and the stride field keeps its
  value; "slabs 99" on the second of three slabs shows the last frames.
- The Properties window's toggles show the modes chosen by options and
  commands (-rings, summed slabs).
- "peaks": on the frames of make-counting-frames.py (counting detectors:
  a 0.3-count background, gaps marked negative) the batch search and the
  Predictions window's "Find Peaks" write the same 300 peaks, each within a
  pixel of a known spot, all among the strongest.
Prints FAIL lines and exits 1 when a check failed.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402
from socket_check import Abandoned, Viewer, check, fail, wait_for  # noqa: E402

DEPTH = sc.DEPTH
TIMEOUT = sc.TIMEOUT


def ImageViewer(*args):
    """The viewer with -socket before the image named on its command line."""
    return Viewer(*args, socket_first=True)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True)


def tree(wid):
    """Windows below wid: (level, id, width, height, x, y, absolute x, absolute y)."""
    out = sc.run("xwininfo", "-tree", "-id", wid).decode("latin-1")
    rows = []
    for line in out.splitlines():
        m = re.match(r"^(\s*)(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$", line)
        if m:
            rows.append((len(m.group(1)), m.group(2), *(int(m.group(k)) for k in range(3, 9))))
    return rows


def children_of(rows, parent):
    """The rows directly below the row `parent` (an index into rows)."""
    level = rows[parent][0]
    found = []
    for row in rows[parent + 1:]:
        if row[0] <= level:
            break
        if not found or row[0] == found[0][0]:
            found.append(row)
        elif row[0] < found[0][0]:
            break
    return [r for r in found if r[0] == found[0][0]] if found else []


def image_areas(main_id):
    """(visible area row, drawing area row) of the image window."""
    rows = tree(main_id)
    if len(rows) < 2:
        return None
    return rows[0], rows[1]


def scale_toggles(control_id):
    """Absolute centres of "25%", "50%", "100%" and "Auto", left to right."""
    rows = tree(control_id)
    for i, row in enumerate(rows):
        if row[2:6] == (229, 24, 52, 34):
            kids = sorted(children_of(rows, i), key=lambda r: r[4])
            return [(r[6] + r[2] // 2, r[7] + r[3] // 2) for r in kids]
    return []


def click(point, button=1):
    xdo("mousemove", point[0], point[1], "click", button)


def settled_area(main_id, want=None):
    """The drawing area's (x, y, width, height), once two looks agree (and equal want)."""
    last = [None]

    def look():
        areas = image_areas(main_id)
        if not areas:
            return None
        area = areas[1]
        now = (area[4], area[5], area[2], area[3])
        same = now == last[0]
        last[0] = now
        if same and (want is None or want(now, areas[0])):
            return now
        return None

    return wait_for(look, "the drawing area to settle (%s)" % (last[0],))


def centred(area, visible):
    vw, vh = visible[2], visible[3]
    return area[0] == (vw - area[2]) // 2 - 1 and area[1] == (vh - area[3]) // 2 - 1


def drag(start, dx, dy, button=2, steps=8):
    xdo("mousemove", start[0], start[1])
    xdo("mousedown", button)
    for k in range(1, steps + 1):
        xdo("mousemove", start[0] + dx * k // steps, start[1] + dy * k // steps)
    xdo("mouseup", button)


def frame_in_sight(area, visible, shown):
    """At least 10 pixels of a shown x shown frame lie inside the visible area."""
    left = area[0] + (area[2] - shown) // 2
    top = area[1] + (area[3] - shown) // 2
    return (left + shown >= 10 and top + shown >= 10 and left < visible[2] - 9 and top < visible[3] - 9)


def pan_and_fit():
    v = ImageViewer("smv2048.img")
    try:
        main = wait_for(lambda: sc.top_windows().get("Vesk - smv2048.img"), "the image window")
        control = wait_for(lambda: sc.top_windows().get("Vesk Control"), "the Control window")
        wait_for(lambda: "MaxI:" in v.log(), "the first image")
        toggles = wait_for(lambda: scale_toggles(control), "the Scale toggles")
        if not check(len(toggles) == 4, "four Scale toggles, found %d" % len(toggles)):
            return
        quarter, half, full, fit = toggles

        # "100%": the frame is larger than the window.
        click(full)
        at_full = settled_area(main, lambda a, vis: a[2] >= 2048)
        visible = image_areas(main)[0]
        middle = (visible[6] + visible[2] // 2, visible[7] + visible[3] // 2)

        # A pan by (-200, -200) moves the drawing area by as much.
        drag(middle, -200, -200)
        panned = settled_area(main, lambda a, vis: (a[0], a[1]) != at_full[:2])
        check(panned[:2] == (at_full[0] - 200, at_full[1] - 200),
              "the pan moved the drawing area from %s to %s, not by (-200, -200)" % (at_full[:2], panned[:2]))

        # "Auto": the fitted frame is centred, whatever the pan did.
        click(fit)
        v.sync("the fit")
        try:
            settled_area(main, centred)
        except Abandoned:
            areas = image_areas(main)
            fail("after a pan, \"Auto\" left the drawing area at %s in a %dx%d visible area" %
                 ((areas[1][4], areas[1][5]), areas[0][2], areas[0][3]))

        # A pan to the far corner at 100%, then 50% and 25%: the frame stays in sight.
        for toggle, shown, name in ((half, 1024, "50%"), (quarter, 512, "25%")):
            click(full)
            settled_area(main, lambda a, vis: a[2] >= 2048)
            for _ in range(3):
                drag(middle, visible[2] - 20, visible[3] - 20)
            click(toggle)
            v.sync("the scale " + name)
            area = settled_area(main)
            check(frame_in_sight(area, visible, shown),
                  "after a pan, at %s the %d-pixel frame is out of sight (drawing area %s)" % (name, shown, area))
            # The pan itself never takes the frame out of sight either.
            drag(middle, -3 * visible[2], -3 * visible[3], steps=12)
            area = settled_area(main)
            check(frame_in_sight(area, visible, shown),
                  "at %s a pan took the frame out of sight (drawing area %s)" % (name, area))
    finally:
        v.process.kill()
        v.process.wait()


def stable_shot(title, differs_from=None):
    """A screenshot of the window once two in a row agree (and differ from the given one)."""
    last = [None]

    def look():
        shot = sc.screenshot(title)
        same = shot is not None and last[0] is not None and sc.changed_fraction(shot, last[0]) == 0.0
        last[0] = shot
        if same and (differs_from is None or sc.changed_fraction(shot, differs_from) > 0.0):
            return shot
        return None

    return wait_for(look, "the picture of '%s' to settle" % title)


def readout_after_resize():
    v = ImageViewer("smv2048.img")
    title = "Vesk - smv2048.img"
    try:
        main = wait_for(lambda: sc.top_windows().get(title), "the image window")
        wait_for(lambda: "MaxI:" in v.log(), "the first image")
        settled_area(main, centred)
        visible = image_areas(main)[0]
        xdo("mousemove", 1, 1)
        bare = stable_shot(title)
        inside = (visible[6] + visible[2] // 3, visible[7] + visible[3] // 3)
        xdo("mousemove", *inside)
        stable_shot(title, bare)

        # A resize with the pointer inside: the picture is put again.
        top = sc.run("xdotool", "search", "--name", "^" + title + "$").split()
        if not check(bool(top), "no window to resize"):
            return
        xdo("windowsize", top[0].decode(), visible[2] + 150, visible[3] + 100)
        settled_area(main, lambda a, vis: vis[2] == visible[2] + 150 and centred(a, vis))
        resized = stable_shot(title)
        xdo("mousemove", inside[0] + 40, inside[1] + 30)
        after = stable_shot(title, resized)

        # Out and back to the same place: the readout drawn whole.
        xdo("mousemove", 1, 1)
        stable_shot(title, after)
        xdo("mousemove", inside[0] + 40, inside[1] + 30)
        whole = stable_shot(title)
        changed = sc.changed_fraction(after, whole)
        check(changed == 0.0, "after a resize the readout is not drawn whole (%.5f of the window differs "
              "from the readout drawn afresh)" % changed)
    finally:
        v.process.kill()
        v.process.wait()


def read_peaks(path):
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != "DPS-PF A1.0":
        return None
    return [tuple(float(v) for v in line.split()) for line in lines[1:]]


def known_spots(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f]


def check_against_spots(peaks, spots, what):
    """Every peak (y, x) lies within a pixel of its own known spot; they are the strongest spots."""
    import numpy as np
    if not check(peaks is not None and len(peaks) == 300, "%s: %s peaks, expected the 300 strongest" %
                 (what, None if peaks is None else len(peaks))):
        return
    s = np.array(spots)
    p = np.array(peaks)
    d = np.hypot(s[None, :, 0] - p[:, 1, None], s[None, :, 1] - p[:, 0, None])
    nearest = d.argmin(axis=1)
    far = int(np.sum(d.min(axis=1) > 1.0))
    check(far == 0, "%s: %d peaks lie more than a pixel from every known spot" % (what, far))
    check(len(set(nearest.tolist())) == len(peaks), "%s: two peaks on one spot" % what)
    # Found strongest first: none is weaker than the 600 strongest spots.
    floor = np.sort(s[:, 2])[::-1][599]
    check(float(s[nearest, 2].min()) >= floor, "%s: a weak spot among the 300 written" % what)


def peaks_batch_and_window():
    """The batch search and the Predictions window's "Find Peaks" on the same frames."""
    for name in ("pilatus_spots.cbf", "eiger_spots.h5"):
        batch_dir = os.path.join(sc.WORK, "batch_" + name)
        os.makedirs(batch_dir, exist_ok=True)
        done = subprocess.run([sc.VESK, "-find_peaks", os.path.join(sc.WORK, name)], cwd=batch_dir,
                              capture_output=True, timeout=TIMEOUT * 4)
        check(done.returncode == 0, "batch peak search on %s: status %d" % (name, done.returncode))
        batch = read_peaks(os.path.join(batch_dir, "peaks.file"))
        check_against_spots(batch, known_spots(os.path.join(sc.WORK, name + ".spots")), "batch, " + name)

        window_file = os.path.join(sc.WORK, "peaks.file")
        if os.path.exists(window_file):
            os.unlink(window_file)
        v = ImageViewer("-ps", name)  # the Predictions window shown from the start
        try:
            title = "Vesk - " + name
            wait_for(lambda: sc.top_windows().get(title), "the image window")
            wait_for(lambda: "MaxI:" in v.log(), "the first image")
            pred = wait_for(lambda: sc.viewable("Vesk Predictions") and sc.top_windows()["Vesk Predictions"],
                            "the Predictions window")
            rows = tree(pred)
            buttons = [r for r in rows if r[2:4] == (100, 34)]
            if not check(len(buttons) == 1, "one \"Find Peaks\" button, found %d" % len(buttons)):
                continue
            b = buttons[0]
            click((b[6] + 50, b[7] + 17))
            wait_for(lambda: re.search(r"^\d+ Peaks$", v.log(), re.M), "the peak count in the messages")
            window = read_peaks(window_file)
            check_against_spots(window, known_spots(os.path.join(sc.WORK, name + ".spots")), "window, " + name)
            check(window == batch, "%s: the Predictions window found other peaks than the batch search "
                  "(%s against %s)" % (name, None if window is None else len(window), None if batch is None else len(batch)))
        finally:
            v.process.kill()
            v.process.wait()


GROUPS = {"pan": [pan_and_fit, readout_after_resize], "peaks": [peaks_batch_and_window]}


def main():
    groups = GROUPS[sys.argv[3]] if len(sys.argv) > 3 else GROUPS["pan"]
    for group in groups:
        print("== %s (depth %d)" % (group.__name__, DEPTH), flush=True)
        try:
            group()
        except Abandoned:
            pass
    sys.exit(1 if sc.failures else 0)


if __name__ == "__main__":
    main()
