"""What the batch-conversion checks share: failures counted where the
verdict is made, and vesk -sa run as a user runs it.

    from batch_check import check, finish, run_sa
    rc, out, err = run_sa(vesk, "in.img", "out.tif")
    check(rc == 0, "out.tif: status %d" % rc)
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


def finish():
    print(f"{len(failures)} failure(s), {len(skipped)} case(s) skipped")
    sys.exit(1 if failures else 77 if skipped else 0)
