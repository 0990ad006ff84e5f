"""What the batch-output scripts put under an output's name, and how they
run each kind of output into it.

    from output_targets import KINDS, FifoReader, run_vesk
    for kind in KINDS:
        argv = kind.argv("/abs/in.img")          # writes kind.name in the cwd
        rc, err = run_vesk(vesk, argv, cwd=folder)

A FIFO's reader opens without waiting for a writer and reads until the
writer has closed (or until told the writer has ended), so that a writer
that never opens the FIFO cannot hang the script:

    reader = FifoReader(path); reader.start()
    ... run the writer ...
    data = reader.finish()
"""
import os
import select
import signal
import subprocess
import threading
import time


class Kind:
    def __init__(self, label, name, options=(), peaks=False):
        self.label, self.name, self.options, self.peaks = label, name, list(options), peaks

    def argv(self, source):
        """The arguments that write this output under self.name in the
        current folder."""
        if self.peaks:
            return ["-find_peaks", *self.options, source]
        return ["-sa", *self.options, source, self.name]


# Every output kind that replaces what has its name.
KINDS = [
    Kind("TIFF", "out.tif"),
    Kind("32-bit TIFF", "out32.tif", ["-tiff32"]),
    Kind("JPEG", "out.jpg"),
    Kind("peak file", "peaks.file", ["-peaks_vsk"], peaks=True),
]
# SMV output never replaces or writes into an existing name.
SMV = Kind("SMV", "out.img")


def run_vesk(vesk, argv, cwd=None, user=None, limit=None):
    """(status, standard error) of vesk with the arguments; user: a numeric
    id to run as (through setpriv); limit: a file-size limit in bytes (the
    shell's "ulimit -f", a full disk)."""
    def limited():
        # SIGXFSZ as a shell leaves it, ending the writer unless it takes care.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if limit is not None:
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    prefix = []
    if user is not None:
        prefix = ["setpriv", "--reuid=" + str(user), "--regid=" + str(user), "--clear-groups"]
    p = subprocess.run([*prefix, vesk, *argv], cwd=cwd, capture_output=True, preexec_fn=limited)
    return p.returncode, p.stderr.decode(errors="replace")


class FifoReader(threading.Thread):
    def __init__(self, path, seconds=30.0):
        super().__init__(daemon=True)
        self.path, self.seconds = path, seconds
        self.data = bytearray()
        self.ended = threading.Event()
        # Opened here, without waiting: a writer that opens the FIFO from now
        # on finds a reader.
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    def run(self):
        deadline = time.monotonic() + self.seconds
        try:
            while time.monotonic() < deadline:
                select.select([self.fd], [], [], 0.05)
                try:
                    chunk = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    continue  # a writer is there, nothing yet
                if chunk:
                    self.data += chunk
                elif self.data or self.ended.is_set():
                    return  # the writer closed (or ended without writing)
                else:
                    time.sleep(0.01)  # no writer yet
        finally:
            os.close(self.fd)

    def finish(self):
        """What was read, once the writer has ended."""
        self.ended.set()
        self.join(self.seconds)
        return bytes(self.data)
