#!/usr/bin/python3
"""The remote control and autoload under load and faults.

    socket_load_check.py WORKDIR DEPTH

DISPLAY names a running X server, VESK the program. Plain TCP clients
(standard library only) check that a burst of short clients loses no
command, that a client that stays connected (silent, or in the middle of a
line) holds up nobody, that clients beyond the served number wait and are
served later, that a frame which cannot be read does not stall the socket,
that autoload tries a file that fails fast at every poll and loads a
frame that was incomplete within one poll of its completion, and that after
a read that failed slowly only that frame waits (for a bounded time). Uses the Viewer
of socket_check.py. Prints FAIL lines and exits 1 when a check failed.
"""
import os
import re
import socket
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from fixtures import write_smv  # noqa: E402
from socket_check import Abandoned, Viewer, check, fail, wait_for  # noqa: E402

WORK = sc.WORK
TIMEOUT = sc.TIMEOUT
FACTOR = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1"))
# As many clients as the viewer serves at once (the others wait).
CLIENTS_SERVED = 64


def ran(v, word):
    """Whether the unknown command `word` has run (it is reported as bad input)."""
    return ('Bad Input: "%s"\n' % word) in v.log()


def burst(v, n=300):
    """n clients at once, each connects, sends one command and leaves."""
    start = threading.Barrier(n)
    errors = []

    def client(i):
        try:
            start.wait(TIMEOUT)
            with socket.create_connection(("127.0.0.1", v.port), timeout=TIMEOUT) as c:
                c.sendall(b"burst_%d\n" % i)
        except (OSError, threading.BrokenBarrierError) as e:
            errors.append("client %d: %s" % (i, e))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not errors, "every client of the burst sent its command: %s" % errors[:3])
    check(v.sync("the burst"), "the viewer survives the burst")
    log = v.log()
    missing = [i for i in range(n) if log.count('Bad Input: "burst_%d"\n' % i) != 1]
    check(not missing, "%d of %d commands of the burst ran exactly once (missing: %s)"
          % (n - len(missing), n, missing[:10]))


def silent_clients(v):
    """Clients that stay connected hold up nobody; each keeps its own half line."""
    v.hang_up()
    silent = v.connect()
    half = v.connect()
    half.sendall(b"half_")
    other = v.connect()
    other.sendall(b"sync_other\n")
    wait_for(lambda: ran(v, "sync_other"), "a second client's command while two others stay connected")
    # A client that never closes (netcat without -q): its command runs all the same.
    other.sendall(b"still_open\n")
    wait_for(lambda: ran(v, "still_open"), "the command of a client that stays connected")
    # The half line is completed by its own client, not by another's text.
    other.sendall(b"other_")
    half.sendall(b"done\n")
    wait_for(lambda: ran(v, "half_done"), "the half line completed by its own client")
    other.sendall(b"line\n")
    wait_for(lambda: ran(v, "other_line"), "the other client's line")
    # One connection, many commands in pieces: they run in the order sent.
    words = ["order_%d" % i for i in range(40)]
    text = "".join(w + "\n" for w in words).encode()
    for i in range(0, len(text), 7):
        silent.sendall(text[i:i + 7])
    wait_for(lambda: ran(v, words[-1]), "the commands sent in pieces")
    log = v.log()
    places = [log.find('Bad Input: "%s"\n' % w) for w in words]
    check(all(p >= 0 for p in places) and places == sorted(places), "the commands of one client run in order")
    for c in (silent, half, other):
        c.close()
    check(v.sync("after the clients left"), "the viewer after the clients left")


def beyond_the_served(v):
    """Clients beyond the served number wait in the queue; nothing they sent is lost."""
    v.hang_up()
    held = [v.connect() for _ in range(CLIENTS_SERVED)]
    # Every one of them is served: each runs a command of its own.
    for i, c in enumerate(held):
        c.sendall(b"held_%d\n" % i)
    wait_for(lambda: all(ran(v, "held_%d" % i) for i in range(CLIENTS_SERVED)), "a command from each served client")
    waiting = v.connect()
    waiting.sendall(b"waited\n")
    wait_for(lambda: "further connections wait until one leaves" in v.log(), "the message that clients wait")
    held.pop().close()
    wait_for(lambda: ran(v, "waited"), "the waiting client's command once a place is free")
    waiting.close()
    for c in held:
        c.close()
    check(v.sync("after the crowd left"), "the viewer after the crowd left")


def slow_file(v):
    """A frame of 50 GB of zeros (sparse) is refused at once: the socket goes on answering."""
    big = os.path.join(WORK, "sparse.cbf")
    with open(big, "wb") as f:
        f.truncate(50 << 30)
    try:
        v.send("load_image %s\n" % big)
        check(v.sync("a command after the 50 GB frame"), "the socket answers after the 50 GB frame")
        log = v.log()
        check("Read error on CBF file: %s" % big in log, "the 50 GB frame is reported as unreadable")
        check("no answer in time" not in log, "the 50 GB frame was refused without waiting for the reader")
    finally:
        os.unlink(big)


def write_frame(path, w, h, complete=True):
    """A w x h SMV frame; an incomplete one holds a third of its pixel data."""
    data = np.frombuffer(bytes((i * 7) & 0xFF for i in range(2 * w * h)), dtype="<u2").reshape(h, w)
    write_smv(path, data, keep=None if complete else 2 * w * h // 3)


def write_eiger_master(path, data_name):
    """A master of a detector of the Eiger family whose frames are in data_name."""
    import h5py
    with h5py.File(path, "w") as f:
        d = "/entry/instrument/detector/"
        f["/entry/instrument/beam/incident_wavelength"] = np.float32(1.0332)
        f[d + "detector_distance"] = 0.2
        f[d + "x_pixel_size"] = 7.5e-05
        f["/entry/data/data_000001"] = h5py.ExternalLink(data_name, "/entry/data/data")


def write_eiger_data(path, frames=2, h=48, w=64):
    """The data file of write_eiger_master, written under another name and
    renamed whole (as a collection puts it in place). The number of frames."""
    import h5py
    tmp = path + ".part"
    with h5py.File(tmp, "w") as f:
        f["/entry/data/data"] = np.arange(frames * h * w, dtype=np.uint32).reshape(frames, h, w) % 1000
    os.replace(tmp, path)
    return frames


def set_status(path, count, image):
    # Replaced whole, as a collection program does, so a poll never reads half a line.
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write("%d %s\n" % (count, image))
    os.replace(tmp, path)


def autoload():
    status = os.path.join(WORK, "status.txt")
    big = os.path.join(WORK, "stuck.cbf")
    frame = os.path.join(WORK, "growing.img")
    with open(big, "wb") as f:
        f.truncate(50 << 30)
    set_status(status, 1, big)
    v = Viewer("-autoload", "-debug", env={"XFORMSTATUSFILE": status})
    try:
        # A file that fails fast (refused at once) costs nothing: it is tried
        # at every poll, and the viewer answers meanwhile.
        polls = lambda: v.count("Called autoload_poll")  # noqa: E731
        tries = lambda: v.count("Read error on CBF file: %s" % big)  # noqa: E731
        wait_for(lambda: polls() >= 6, "six polls of the status file", timeout=TIMEOUT + 40)
        p, t = polls(), tries()
        check(t >= p - 1, "a file failing fast was tried %d times in %d polls" % (t, p))
        check("no answer in time" not in v.log(), "the 50 GB frame failed at once under autoload")
        check(v.sync("a command while autoload retries"), "the socket answers while autoload retries")
        # A frame still being written fails, and loads once it is complete.
        write_frame(frame, 64, 48, complete=False)
        set_status(status, 2, frame)
        wait_for(lambda: v.count("Auto Loading: %s\n" % frame) >= 1, "the incomplete frame to be tried")
        after = polls()
        wait_for(lambda: polls() > after, "the poll after the failed try", timeout=TIMEOUT + 10)
        check(v.alive() and not (sc.main_title() or "").endswith("growing.img"), "an incomplete frame is not shown")
        # Complete now: shown within one poll (2 s) of being complete, however
        # often it failed before.
        write_frame(frame, 64, 48, complete=True)
        completed = time.monotonic()
        v.wait_title("Vesk - growing.img")
        waited = time.monotonic() - completed
        check(waited < 2.0 + 3.0 * FACTOR, "the completed frame was shown %.1f s after it was complete" % waited)
        # An Eiger collection: the master is written first and never changes;
        # its data file appears as the frames arrive. However often the
        # master failed before, it is shown within one poll of the data file.
        master = os.path.join(WORK, "collect_master.h5")
        write_eiger_master(master, "collect_data_000001.h5")
        set_status(status, 3, master)
        fails = lambda: v.count("Auto Loading: %s\n" % master)  # noqa: E731
        wait_for(lambda: fails() >= 5, "five failed tries of the master", timeout=TIMEOUT + 40)
        frames = write_eiger_data(os.path.join(WORK, "collect_data_000001.h5"))
        arrived = time.monotonic()
        v.wait_title("Vesk - collect_master.h5 (1/2)")  # the first of its two frames
        waited = time.monotonic() - arrived
        check(waited < 2.0 + 3.0 * FACTOR, "the master was shown %.1f s after its data file arrived" % waited)
        check(frames > 0, "the data file holds frames")
        # A name that is no regular file (a FIFO): why nothing loads is said
        # once, while the path is tried (and announced) at every poll.
        fifo = os.path.join(WORK, "not_a_frame.img")
        os.mkfifo(fifo)
        set_status(status, 4, fifo)
        wait_for(lambda: v.count("%s is not a regular file" % fifo) >= 1, "the FIFO to be reported")
        after = polls()
        wait_for(lambda: polls() >= after + 3, "three polls after the FIFO", timeout=TIMEOUT + 20)
        check(v.count("%s is not a regular file" % fifo) == 1, "the FIFO was reported %d times" %
              v.count("%s is not a regular file" % fifo))
        check(v.count("Auto Loading: %s\n" % fifo) >= 3, "the FIFO was tried %d times in 3 polls" %
              v.count("Auto Loading: %s\n" % fifo))
        check(v.sync("a command while the status names a FIFO"), "the socket answers while the status names a FIFO")
    finally:
        v.stop()
        os.unlink(big)


def slow_decompressor(folder):
    """A folder holding a stand-in for gunzip that reads the number of seconds
    its input holds, sleeps that long and ends without output: a compressed
    frame whose read fails slowly, however small its file."""
    os.makedirs(folder, exist_ok=True)
    tool = os.path.join(folder, "gunzip")
    with open(tool, "w") as f:
        f.write("#!/bin/sh\nread seconds\nsleep \"$seconds\"\nexit 1\n")
    os.chmod(tool, 0o755)
    return folder


def slow_frame(name, seconds):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write("%d\n" % seconds)
    return path


def failed_slowly(v, path):
    """The cost and the wait the viewer reported for a slow failure of path."""
    m = re.search(r"reading %s failed after ([0-9.]+) s; tried again in ([0-9]+) s" % re.escape(path), v.log())
    return (float(m.group(1)), int(m.group(2))) if m else None


def autoload_after_slow_failure():
    """After a read that failed slowly only that counter and path wait (four
    times what the read cost, at most a minute); a new counter is read at the
    poll that sees it."""
    status = os.path.join(WORK, "status_slow.txt")
    tools = slow_decompressor(os.path.join(WORK, "slow_tools"))
    slow = slow_frame("slow_001.img.gz", 3)
    frame = os.path.join(WORK, "next_002.img")
    write_frame(frame, 64, 48)
    set_status(status, 1, slow)
    v = Viewer("-autoload", "-debug",
               env={"XFORMSTATUSFILE": status, "PATH": tools + os.pathsep + os.environ.get("PATH", "")})
    try:
        polls = lambda: v.count("Called autoload_poll")  # noqa: E731
        reported = wait_for(lambda: failed_slowly(v, slow), "the slow failure of %s" % slow, timeout=TIMEOUT + 20)
        cost, wait = reported
        check(cost >= 3.0, "the read that sleeps 3 s failed after %.1f s" % cost)
        check(abs(wait - 4 * cost) <= 1, "after a read of %.1f s the wait is %d s, not four times as long" %
              (cost, wait))
        # The same counter waits ...
        waiting = "autoload: %s failed slowly before: not tried now" % slow
        wait_for(lambda: v.count(waiting) >= 1, "a poll that leaves the slow frame alone", timeout=TIMEOUT + 10)
        # ... but the next frame of the collection is read at once, while the
        # slow one's wait still runs.
        before = polls()
        set_status(status, 2, frame)
        v.wait_title("Vesk - next_002.img")
        log = v.log()
        check("%s failed slowly before" % frame not in log, "the next frame waited after another frame's slow failure")
        loaded_at = log[:log.find("Auto Loading: %s\n" % frame)].count("Called autoload_poll")
        check(loaded_at <= before + 2, "the next frame was read at poll %d, the status changed after poll %d" %
              (loaded_at, before))
        # However slowly a read fails, the wait after it is at most a minute.
        slowest = slow_frame("slow_003.img.gz", 16)
        set_status(status, 3, slowest)
        reported = wait_for(lambda: failed_slowly(v, slowest), "the 16 s failure of %s" % slowest,
                            timeout=TIMEOUT + 40)
        cost, wait = reported
        check(cost >= 16.0 and wait == 60, "after a read of %.1f s the wait is %d s, not 60" % (cost, wait))
    finally:
        v.stop()


def main():
    v = Viewer()

    def client_failed(group, e):
        fail("%s: a client could not connect or send: %s" % (group.__name__, e))
        v.client = None

    sc.run_groups(v, (burst, silent_clients, beyond_the_served, slow_file), 3000, client_failed)
    print("-- autoload", flush=True)
    try:
        autoload()
    except Abandoned:
        pass
    print("-- autoload after a slow failure", flush=True)
    try:
        autoload_after_slow_failure()
    except Abandoned:
        pass
    print("%d failure(s)" % len(sc.failures))
    sys.exit(1 if sc.failures else 0)


if __name__ == "__main__":
    main()
