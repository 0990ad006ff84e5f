#!/usr/bin/python3
"""Serves the checks of one GUI script from one Python process.

    check_server.py

Each request names a check program of this folder whose main() reads its
command line (from sys.argv, or from its one argument argv) and returns or
exits with its status.
Starting Python with numpy and PIL for every poll of a screenshot costs more
than the check itself; gui.sh's gui_check sends each check here instead.

A request is four or more lines on standard input: the working directory,
the check program's file name, the number of arguments, then the arguments
one a line. The answer is the
check's standard output, its standard error with each line after a "\\x1f",
and a last line "\\x1e" followed by the status.
"""
import contextlib
import importlib.util
import inspect
import io
import os
import sys


def load(path):
    spec = importlib.util.spec_from_file_location("served_check", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run(module, program, argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            sys.argv = [program] + argv
            takes_argv = len(inspect.signature(module.main).parameters) > 0
            status = module.main(sys.argv) if takes_argv else module.main()
        except SystemExit as e:
            if isinstance(e.code, int) or e.code is None:
                status = e.code or 0
            else:
                print(e.code, file=sys.stderr)
                status = 1
        except Exception as e:  # a broken check is a failed check, not a dead server
            print("%s: %s" % (type(e).__name__, e), file=sys.stderr)
            status = 2
    return out.getvalue(), err.getvalue(), int(status or 0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    modules = {}
    stdin = sys.stdin
    while True:
        cwd = stdin.readline()
        name = stdin.readline().rstrip("\n")
        count = stdin.readline()
        if not cwd or not name or not count:
            return
        argv = [stdin.readline().rstrip("\n") for _ in range(int(count))]
        os.chdir(cwd.rstrip("\n"))
        program = os.path.join(here, os.path.basename(name))
        if program not in modules:
            modules[program] = load(program)
        out, err, status = run(modules[program], program, argv)
        text = out + "".join("\x1f" + line + "\n" for line in err.splitlines())
        sys.stdout.write(text + "\x1e%d\n" % status)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
