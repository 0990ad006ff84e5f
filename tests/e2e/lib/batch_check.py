"""What the batch-conversion checks share: failures counted where the
verdict is made, and vesk -sa run as a user runs it.

    from batch_check import check, finish, run_sa
    rc, out, err = run_sa(vesk, "in.img", "out.tif")
    check(rc == 0, "out.tif: status %d" % rc)
    lines = terminal_safe("a.h5", err_bytes, shown)  # nothing a terminal obeys
    skip("device cases: no device nodes here")  # a case that cannot run here
    finish()  # prints the counts; exits 1 when a check failed, else 77
              # (skipped, for CTest) when a case could not run
"""
import subprocess
import sys

failures = []
skipped = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def skip(what):
    """A case that cannot run here: the script ends as skipped, never passed."""
    skipped.append(what)
    print("SKIP:", what)


def run_sa(vesk, *args, preexec_fn=None):
    """vesk -sa with the arguments: (status, standard output, standard error)."""
    p = subprocess.run([vesk, "-sa", *args], capture_output=True, preexec_fn=preexec_fn)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


# Characters a terminal or a text view takes as a command or a turn of
# direction: the C1 controls and the direction marks and overrides.
TURNING = set(chr(c) for c in range(0x80, 0xa0)) | set("\u2028\u2029\u202a\u202b\u202c\u202d\u202e")


def terminal_safe(what, err, shown, crlf=False):
    """Checks that bytes a program wrote to a terminal hold nothing it
    obeys: no control byte but the line ends (LF, and with crlf CR LF too:
    a file's own line ends printed as they are), every line UTF-8, no C1
    control or direction override among its characters. The lines decoded,
    without their line ends (a line that is not UTF-8 left out)."""
    ends = err.replace(b"\r\n", b"\n") if crlf else err
    raw = sorted({b for b in ends if (b < 0x20 and b != 0x0A) or b == 0x7F})
    check(not raw, f"{what}: standard error holds the control bytes {[hex(b) for b in raw]}\n{shown}")
    lines = []
    for k, line in enumerate(ends.split(b"\n")):
        try:
            lines.append(line.decode("utf-8", errors="strict"))
        except UnicodeDecodeError as e:
            check(False, f"{what}: line {k + 1} of standard error is not UTF-8 ({e})\n{shown}")
    turned = [c for line in lines for c in line if c in TURNING]
    check(not turned, f"{what}: standard error holds the characters {turned}\n{shown}")
    return lines


def finish():
    print(f"{len(failures)} failure(s), {len(skipped)} case(s) skipped")
    sys.exit(1 if failures else 77 if skipped else 0)
