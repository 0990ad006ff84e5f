"""The Control window's message area as a user reads it: scrolled to its end
and looked at on the screen, a word found in it by its rendered bitmap.

Imported after socket_check (which takes WORKDIR and DEPTH from the
arguments); WORKDIR holds the text_bitmap helper that gui.sh builds.
"""
import os
import subprocess

import socket_check as sc
from socket_check import Abandoned, wait_for
from frame_check import find_text

# The message area's font and place in the Control window (x 3..285, rows
# 331..486).
FONT = "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1"
AREA = (3, 331, 285, 487)


def message_shown(word, area=AREA, wid=None):
    """Whether the message area, scrolled to its end, shows the word (a str,
    or bytes of the font's Latin-1). area: its box in a Control window
    made larger; wid: that window when its title is not found by name."""
    bitmap = os.path.join(sc.WORK, "word.txt")
    with open(bitmap, "w") as out:
        if subprocess.run([os.path.join(sc.WORK, "text_bitmap"), FONT, word], stdout=out).returncode != 0:
            return False
    wid = wid or sc.top_windows().get("Vesk Control")
    if not wid:
        return False
    x0, y0, x1, y1 = area

    def look():
        # Above the image window, which may cover part of it, and any window
        # the viewer raised since the last look (the Info window after a
        # failed read), scrolled to its end.
        subprocess.run(["xdotool", "windowraise", wid, "mousemove", "--window", wid, str((x0 + x1) // 2),
                        str((y0 + y1) // 2), "click", "1", "key", "--window", wid, "ctrl+End"])
        shot = sc.screenshot("Vesk Control", wid)
        if shot is None:
            return False
        path = os.path.join(sc.WORK, "control.ppm")
        w, h, data = shot
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + data)
        return find_text(path, bitmap, x0, y0, x1, y1)

    try:
        return wait_for(look, "the message area to show " + (word if isinstance(word, str) else repr(word)))
    except Abandoned:
        return False
